#pragma once

#include <string>
#include <vector>

class ImageCarousel;
class QWidget;
struct BuildContext;

// The store's slideshow: the pictures at `images`, in list order, endlessly,
// one page at a time (see ImageCarousel). Pictures load through the context's
// ImageCache; without one the pages stay empty.
struct ImageSliderWidget
{
    std::vector<std::string> images; // picture addresses; may be empty

    // A new carousel at page 0, its advance timer starting when it is shown.
    QWidget *build(const BuildContext &context, QWidget *parent) const;

    // The hook that lets a running show outlive rebuilds. The screen selection
    // keeps the carousel it got last time (a QPointer, as the old screen may
    // have been deleted) for as long as the slideshow stays at the same place
    // and passes it here as `running`: the carousel is moved to `parent`, shown
    // again, given this list (page numbers kept) and returned, with its page,
    // running slide and timer phase undisturbed. With `running` null a new
    // carousel is built, as above. When the slideshow moves to another place or
    // leaves the screen, the caller drops (deletes) the old carousel and builds
    // a new one, which starts afresh at the first picture.
    ImageCarousel *build(const BuildContext &context, QWidget *parent, ImageCarousel *running) const;

    bool operator==(const ImageSliderWidget &) const = default;
};
