#pragma once

class QWidget;

// Brings a top-level window to the front: restored if minimised, raised above
// the other windows and given the keyboard focus, without moving or resizing
// it. One implementation per platform (window_front.cpp, window_front_win.cpp).
void bringWindowToFront(QWidget *window);
