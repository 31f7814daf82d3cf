#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The made-up store pictures of the demo: full-HD posters with a soft
// gradient, a few shapes and a caption, painted in memory so the demo needs
// no files and no internet.
namespace DemoPictures {

inline constexpr QSize pictureSize{1920, 1080};

int count();
// "Fresh bread"; index in [0, count()).
QString caption(int index);
// The poster for `index`, painted at `size`.
QImage paint(int index, QSize size = pictureSize);

} // namespace DemoPictures
