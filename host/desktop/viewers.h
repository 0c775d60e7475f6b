#pragma once
// The memory viewer (processor space, video memory, sprite memory as hex,
// editable while the game is stopped) and the picture-unit viewer (pattern
// tables, name tables with the scroll window, sprites, palette). Both only
// read the machine, except for an edit made while it is stopped; both are
// redrawn at the frame end while they are visible, and at once when stopped.
#include <QImage>

class QWidget;

// Open the window, or close it when open.
void ToggleMemoryViewer();
void TogglePictureViewer();
QWidget* MemoryViewerWidget();
QWidget* PictureViewerWidget();

// The machine changed (a frame ended, a step, an edit): visible viewers redraw.
void ViewersRefresh();

// What the picture viewer shows, as last drawn.
const QImage& PatternTablesImage();  // 256x128: table 0x0000 left, 0x1000 right
const QImage& NameTablesImage();     // 512x480: the four screens, scroll window outlined
const QImage& PaletteImage();        // 16x2 swatches of 16x16: background row, sprite row

// A console colour (0-63) as the viewers draw it.
QRgb ViewerColor(int consoleColor);
