/*
 * Two tool windows over the emulated machine: a hex view of processor, video and sprite memory
 * that can write bytes while the game is stopped, and a picture-unit view that draws pattern
 * tables, name tables with the scroll window, palette swatches and a sprite table. Reads go
 * through Peek and VideoByte, and edits go through Poke so that the picture's caches and colour
 * tables follow them. The three file-level QImages are redrawn by PictureWindow::Refresh and
 * handed out by the accessor functions. Each window is created on its first Toggle and redrawn by
 * ViewersRefresh only while visible.
 */
#include "host/desktop/viewers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "core/memory.h"
#include "host/desktop/debugger.h"
#include "host/tools/disassembler.h"
#include "host/tools/symbols.h"
#include "machine/machine.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"

namespace {

// Upper-case, zero-padded to `digits`: Hex(0x3f, 4) gives "003F"; a longer value is not cut.
QString Hex(unsigned v, int digits) { return QString("%1").arg(v, digits, 16, QChar('0')).toUpper(); }

// Every refresh touches VideoMemory, SpriteMemory or CpuMemory, so nothing is read until all three
// exist; Stopped adds that emulation is not running, which edits require.
bool Ready() { return MachineStarted() && ppu.VideoMemory && ppu.SpriteMemory && mem.CpuMemory; }
bool Stopped() { return Ready() && !machine.EmulationRunning; }

// ---- Memory --------------------------------------------------------------

enum Space { CpuSpace, VideoSpace, SpriteSpace };
// Indexed by Space, which is cast straight from the combo box index, so the order must match the
// items "Processor", "Video", "Sprites".
constexpr int SpaceSize[] = {0x10000, 0x4000, 0x100};
constexpr int RowBytes = 16;
// 32 rows of 16 bytes: 512 bytes on screen, also the scroll bar's page step.
constexpr int ShownRows = 32;

// Video memory as the picture unit sees it: the pattern banks and name-table
// slots as the board maps them, the palette with its mirrors.
u8& VideoByte(u32 a) {
    // Mirrored to 14 bits. Below 0x2000, a >> 10 picks one of eight 1 KiB pattern banks (0x1234:
    // bank 4, offset 0x234); up to 0x3EFF, (a >> 10) & 3 picks a name-table slot, so 0x3000 reads
    // slot 0 like 0x2000.
    a &= 0x3FFF;
    if (a < 0x2000) return ppu.PatternBanks[a >> 10][a & 0x3FF];
    if (a < 0x3F00) return ppu.NameTableSlots[(a >> 10) & 3][a & 0x3FF];
    u32 p = a & 0x1F;
    // Matches 0x10, 0x14, 0x18 and 0x1C only; 0x14 becomes 0x04.
    if ((p & 0x13) == 0x10) p &= 0x0F;  // the sprite backdrops are the background's
    return ppu.VideoMemory[0x3F00 + p];
}

u8 Peek(Space s, u32 a) {
    switch (s) {
    case CpuSpace: return PeekCpu(u16(a));  // never through the register pages
    case VideoSpace: return VideoByte(a);
    case SpriteSpace: return ppu.SpriteMemory[a & 0xFF];
    }
    return 0;
}

// An edit while stopped. False with the reason when the byte cannot be written.
bool Poke(Space s, u32 a, u8 v, QString* why) {
    switch (s) {
    // Below 0x2000 the address is masked to the 2 KiB RAM, so a write at $0800 lands at $0000;
    // $6000-$7FFF is written in place. On failure the comma expression stores the reason and
    // returns false.
    case CpuSpace:
        // Only RAM: the register pages would act, and program ROM is the image.
        if (a < 0x2000) mem.CpuMemory[a & 0x7FF] = v;
        else if (a >= 0x6000 && a < 0x8000) mem.CpuMemory[a] = v;
        else return *why = "$" + Hex(a, 4) + " is not RAM", false;
        return true;
    case VideoSpace:
        if (a < 0x2000) {
            // A refused byte ends Write's loop here, with earlier bytes already written.
            if (!ppu.ChrWritable) return *why = "$" + Hex(a, 4) + " is pattern ROM", false;
            u8* at = ppu.PatternBanks[a >> 10] + (a & 0x3FF);
            *at = v;
            PictureMemoryWritten(at);  // the picture's caches follow the edit
            return true;
        } else {
            // The data port's own write keeps the colour tables in step with
            // the palette; a board's fetch watcher must not see the edit.
            if (a >= 0x3F00) a = 0x3F00 + (a & 0x1F);
            // Clearing the hook only around PpuDataWrite and restoring it at once leaves emulation
            // with the same hook it had.
            PatternFetchFunc hook = ppu.PatternFetchHook;
            ppu.PatternFetchHook = nullptr;
            PpuDataWrite(a, v);
            ppu.PatternFetchHook = hook;
            return true;
        }
    case SpriteSpace:
        ppu.SpriteMemory[a & 0xFF] = v;
        // Called after each sprite byte, so the picture's sprite state follows every edit.
        PictureSpritesWritten();
        return true;
    }
    return false;
}

// The scroll bar, not the text edit, chooses the first row shown; Refresh rebuilds the whole text
// from that row on.
class MemoryWindow : public QWidget {
public:
    MemoryWindow() {
        setWindowTitle("Memory");
        setObjectName("memoryViewer");
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        SpaceBox = new QComboBox;
        SpaceBox->setObjectName("memorySpace");
        SpaceBox->addItems({"Processor", "Video", "Sprites"});
        Goto = new QLineEdit;
        Goto->setObjectName("memoryAddress");
        Goto->setPlaceholderText("go to: label or $0300");
        top->addWidget(SpaceBox);
        top->addWidget(Goto, 1);
        layout->addLayout(top);
        auto* middle = new QHBoxLayout;
        Text = new QPlainTextEdit;
        Text->setObjectName("memoryHex");
        Text->setReadOnly(true);
        Text->setLineWrapMode(QPlainTextEdit::NoWrap);
        Text->setFont(QFont("Monospace"));
        Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        Text->setMinimumWidth(560);
        Rows = new QScrollBar(Qt::Vertical);
        Rows->setObjectName("memoryRows");
        middle->addWidget(Text, 1);
        middle->addWidget(Rows);
        layout->addLayout(middle, 1);
        auto* edit = new QHBoxLayout;
        EditAt = new QLineEdit;
        EditAt->setObjectName("editAddress");
        EditAt->setPlaceholderText("address or label");
        EditBytes = new QLineEdit;
        EditBytes->setObjectName("editBytes");
        EditBytes->setPlaceholderText("bytes: 00 1F ...");
        auto* write = new QPushButton("Write");
        write->setObjectName("writeBytes");
        edit->addWidget(EditAt);
        edit->addWidget(EditBytes, 1);
        edit->addWidget(write);
        layout->addLayout(edit);
        Message = new QLabel;
        Message->setObjectName("memoryMessage");
        layout->addWidget(Message);
        // A space change resets range and row; scrolling redraws; Enter in the go-to field jumps;
        // the Write button or Enter in the bytes field writes.
        connect(SpaceBox, &QComboBox::currentIndexChanged, this, [this] { SpaceChanged(); });
        connect(Rows, &QScrollBar::valueChanged, this, [this] { Refresh(); });
        connect(Goto, &QLineEdit::returnPressed, this, [this] { GoTo(); });
        connect(write, &QPushButton::clicked, this, [this] { Write(); });
        connect(EditBytes, &QLineEdit::returnPressed, this, [this] { Write(); });
        // Sets the scroll range before the first Refresh.
        SpaceChanged();
        resize(680, 620);
    }

    void Refresh() {
        if (!Ready()) {
            Text->setPlainText("No game");
            return;
        }
        const Space s = Current();
        const SymbolTable& symbols = DebuggerSymbols();
        const int* windows = CurrentWindowOffsets();
        QString out;
        for (int row = 0; row < ShownRows; ++row) {
            // Scroll value 10 and row 3 give base 0xD0. Rows past the space stop the loop, so
            // sprite space shows only its 16 rows.
            u32 base = u32(Rows->value() + row) * RowBytes;
            if (base >= u32(SpaceSize[s])) break;
            QString line = Hex(base, 4) + " ";
            QString labels;
            for (int i = 0; i < RowBytes; ++i) {
                line += " " + Hex(Peek(s, base + u32(i)), 2);
                // Labels name processor addresses only.
                if (s == CpuSpace)
                    if (const Symbol* sym = symbols.Find(u16(base + u32(i)), windows))
                        labels += QString("  %1=%2").arg(Hex(base + u32(i), 4), QString::fromStdString(sym->Name));
            }
            out += line + labels + "\n";
        }
        Text->setPlainText(out);
        // The stop hint is cleared only while it is the message shown, so a write's result or an
        // address error stays.
        EditBytes->setEnabled(Stopped());
        if (!Stopped()) Message->setText("Stop the game to edit");
        else if (Message->text() == "Stop the game to edit") Message->clear();
    }

private:
    QComboBox* SpaceBox;
    QLineEdit* Goto;
    QPlainTextEdit* Text;
    QScrollBar* Rows;
    QLineEdit* EditAt;
    QLineEdit* EditBytes;
    QLabel* Message;

    Space Current() const { return Space(SpaceBox->currentIndex()); }

    void SpaceChanged() {
        // Any row may come first, the last ones included.
        Rows->setRange(0, SpaceSize[Current()] / RowBytes - 1);
        Rows->setPageStep(ShownRows);
        Rows->setValue(0);
        Refresh();
    }

    // A label (processor space) or a hex address inside the space.
    bool Address(const QString& text, u32* at) {
        u16 a = 0;
        bool ok = Current() == CpuSpace ? DebuggerSymbols().Resolve(text.trimmed().toStdString(), &a)
                                        : SymbolTable().Resolve(text.trimmed().toStdString(), &a);
        if (!ok || a >= SpaceSize[Current()]) {
            Message->setText("Not an address here: " + text);
            return false;
        }
        *at = a;
        return true;
    }

    void GoTo() {
        u32 at = 0;
        if (!Address(Goto->text(), &at)) return;
        // $0305 gives row 48 at the top; QScrollBar clamps a value past its range.
        Rows->setValue(int(at / RowBytes));
        Refresh();
    }

    // Every token is parsed before any byte is written, so a bad token writes nothing. The range
    // check rejects 3 bytes at $FE in sprite space (0x101 > 0x100). A Poke failure stops midway
    // with the earlier bytes kept, and the viewers redraw to show them.
    void Write() {
        if (!Stopped()) {
            Message->setText("Stop the game to edit");
            return;
        }
        u32 at = 0;
        if (!Address(EditAt->text(), &at)) return;
        QStringList bytes = EditBytes->text().split(' ', Qt::SkipEmptyParts);
        std::vector<u8> values;
        for (const QString& b : bytes) {
            bool ok = false;
            // A '$' before a byte is allowed; the copy is needed because b is const.
            unsigned v = QString(b).remove('$').toUInt(&ok, 16);
            if (!ok || v > 0xFF) {
                Message->setText("Not a byte: " + b);
                return;
            }
            values.push_back(u8(v));
        }
        if (values.empty() || at + values.size() > u32(SpaceSize[Current()])) {
            Message->setText("Nothing to write there");
            return;
        }
        QString why;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!Poke(Current(), at + u32(i), values[i], &why)) {
                Message->setText(why);
                ViewersRefresh();
                return;
            }
        }
        Message->setText(QString("Wrote %1 at $%2").arg(values.size()).arg(Hex(at, 4)));
        ViewersRefresh();
    }
};

// ---- Picture unit ------------------------------------------------------

QImage Patterns(256, 128, QImage::Format_RGB32);
QImage Names(512, 480, QImage::Format_RGB32);
QImage Swatches(256, 32, QImage::Format_RGB32);

// (a >> 10) & 7 keeps any address inside the eight pattern banks.
u8 PatternByte(u32 a) { return ppu.PatternBanks[(a >> 10) & 7][a & 0x3FF]; }
// The console colour of palette entry `entry` (0-31), the backdrop for colour 0 of a group.
u8 PaletteColor(int entry) { return VideoByte(u32(0x3F00 + ((entry & 3) ? entry : 0))) & 0x3F; }

// A tile is 16 bytes: eight low-plane rows, then eight high-plane rows. Bit 7 is the leftmost
// pixel, and the colour index is low bit | high bit << 1: low 0x80 with high 0x80 makes the first
// pixel colour 3. Pixels go straight into scan lines, so the image must be RGB32 and hold the
// whole tile.
void DrawTile(QImage& image, int x, int y, u32 tableBase, int tile, const QRgb colors[4]) {
    const u32 at = tableBase + u32(tile) * 16;
    for (int row = 0; row < 8; ++row) {
        const u8 low = PatternByte(at + u32(row)), high = PatternByte(at + u32(row) + 8);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y + row)) + x;
        for (int col = 0; col < 8; ++col) {
            const int bit = 7 - col;
            line[col] = colors[((low >> bit) & 1) | (((high >> bit) & 1) << 1)];
        }
    }
}

void DrawPatterns(int palette) {
    QRgb colors[4];
    // Palettes 0-3 are the background groups and 4-7 the sprite groups (entries 16-31); colour 0
    // of each shows the backdrop.
    for (int c = 0; c < 4; ++c) colors[c] = ViewerColor(PaletteColor(palette * 4 + c));
    // Table 0 fills x 0-127 and table 1, from 0x1000, x 128-255; tile n sits at column n % 16, row
    // n / 16.
    for (int table = 0; table < 2; ++table)
        for (int tile = 0; tile < 256; ++tile)
            DrawTile(Patterns, table * 128 + (tile % 16) * 8, (tile / 16) * 8, u32(table) * 0x1000, tile, colors);
}

void DrawNames() {
    // The background table comes from the control register's byte as held in processor memory.
    const u32 table = (mem.CpuMemory[PpuControlAddress] & ControlBackgroundTable) ? 0x1000 : 0;
    QRgb groups[4][4];
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 4; ++c) groups[g][c] = ViewerColor(PaletteColor(g * 4 + c));
    for (int screen = 0; screen < 4; ++screen) {
        const u8* names = ppu.NameTableSlots[screen];
        // Slots in a 2x2 grid of 256x240: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
        const int ox = (screen & 1) * 256, oy = (screen >> 1) * 240;
        for (int ty = 0; ty < 30; ++ty)
            for (int tx = 0; tx < 32; ++tx) {
                // One attribute byte per 4x4 tiles. The shift picks a 2-bit quadrant: (ty & 2) <<
                // 1 gives 0 or 4, tx & 2 gives 0 or 2; tx 6, ty 2 gives shift 6, bits 7-6.
                const u8 attribute = names[0x3C0 + (ty / 4) * 8 + tx / 4];
                const int group = (attribute >> (((ty & 2) << 1) | (tx & 2))) & 3;
                DrawTile(Names, ox + tx * 8, oy + ty * 8, table, names[ty * 32 + tx], groups[group]);
            }
    }
    // The window the next frame starts with, from the scroll latch; it wraps
    // around the four screens.
    const u32 t = ppu.TempVramAddress;
    // x is coarse X times 8, plus fine X, plus 256 for the right-hand screens; y is coarse Y times
    // 8, plus fine Y, plus 240 for the lower screens.
    const int x = int((t & ScrollCoarseX) << 3) + ppu.FineXScroll + ((t & ScrollNameTableX) ? 256 : 0);
    const int y = int(((t & ScrollCoarseY) >> 5) * 8 + ((t & ScrollFineY) >> 12)) + ((t & ScrollNameTableY) ? 240 : 0);
    QPainter p(&Names);
    p.setPen(QPen(QColor(255, 0, 255), 1));
    // The outline is also drawn shifted up and left by the image's size, so a window crossing the
    // right or bottom edge shows its wrapped part at the left or top; 255x239 with a 1-pixel pen
    // covers 256x240.
    for (int dx = -512; dx <= 0; dx += 512)
        for (int dy = -480; dy <= 0; dy += 480) p.drawRect(x + dx, y + dy, 255, 239);
}

void DrawPalette() {
    // Entries 0-15 fill the top row of swatches and 16-31 the bottom, each 16x16.
    for (int entry = 0; entry < 32; ++entry) {
        const QRgb c = ViewerColor(VideoByte(u32(0x3F00 + entry)) & 0x3F);
        for (int y = 0; y < 16; ++y) {
            auto* line = reinterpret_cast<QRgb*>(Swatches.scanLine((entry / 16) * 16 + y));
            for (int x = 0; x < 16; ++x) line[(entry % 16) * 16 + x] = c;
        }
    }
}

class PictureWindow : public QWidget {
public:
    PictureWindow() {
        setWindowTitle("Picture unit");
        setObjectName("pictureViewer");
        auto* layout = new QGridLayout(this);
        auto* choose = new QHBoxLayout;
        choose->addWidget(new QLabel("Pattern tables in palette"));
        Palette = new QSpinBox;
        Palette->setObjectName("patternPalette");
        Palette->setRange(0, 7);
        choose->addWidget(Palette);
        choose->addStretch();
        layout->addLayout(choose, 0, 0);
        PatternView = new QLabel;
        PatternView->setObjectName("patternTables");
        layout->addWidget(PatternView, 1, 0);
        PaletteView = new QLabel;
        PaletteView->setObjectName("palette");
        layout->addWidget(PaletteView, 2, 0);
        PaletteText = new QLabel;
        PaletteText->setObjectName("paletteValues");
        PaletteText->setFont(QFont("Monospace"));
        layout->addWidget(PaletteText, 3, 0);
        Sprites = new QTableWidget(64, 6);
        Sprites->setObjectName("sprites");
        Sprites->setHorizontalHeaderLabels({"X", "Y", "Tile", "Palette", "Behind", "Flip"});
        Sprites->setEditTriggers(QAbstractItemView::NoEditTriggers);
        Sprites->verticalHeader()->setDefaultSectionSize(18);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 6; ++c) Sprites->setItem(r, c, new QTableWidgetItem);
        layout->addWidget(Sprites, 4, 0);
        NameView = new QLabel;
        NameView->setObjectName("nameTables");
        layout->addWidget(NameView, 0, 1, 5, 1);
        connect(Palette, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    }

    void Refresh() {
        if (!Ready()) return;
        DrawPatterns(Palette->value());
        DrawNames();
        DrawPalette();
        // The pattern image is shown doubled to 512x256; the name tables at their own size.
        PatternView->setPixmap(QPixmap::fromImage(Patterns.scaled(512, 256)));
        NameView->setPixmap(QPixmap::fromImage(Names));
        PaletteView->setPixmap(QPixmap::fromImage(Swatches));
        QString values;
        // Sixteen values per line, in groups of four split by two spaces.
        for (int entry = 0; entry < 32; ++entry)
            values += Hex(VideoByte(u32(0x3F00 + entry)), 2) + (entry % 16 == 15 ? "\n" : entry % 4 == 3 ? "  " : " ");
        PaletteText->setText(values.trimmed());
        for (int n = 0; n < 64; ++n) {
            const u8* s = ppu.SpriteMemory + n * 4;
            // Sprite bytes are Y, tile, attributes, X; the palette shows as 4-7, and attribute
            // bits 0x20, 0x40 and 0x80 give Behind, H and V. A cell is set only when its text
            // changed.
            const QString cells[6] = {QString::number(s[3]), QString::number(s[0]), Hex(s[1], 2),
                                      QString::number((s[2] & 3) + 4), (s[2] & 0x20) ? "yes" : "",
                                      QString((s[2] & 0x40) ? "H" : "") + ((s[2] & 0x80) ? "V" : "")};
            for (int c = 0; c < 6; ++c)
                if (Sprites->item(n, c)->text() != cells[c]) Sprites->item(n, c)->setText(cells[c]);
        }
    }

private:
    QSpinBox* Palette;
    QLabel* PatternView;
    QLabel* NameView;
    QLabel* PaletteView;
    QLabel* PaletteText;
    QTableWidget* Sprites;
};

MemoryWindow* MemoryView = nullptr;
PictureWindow* PictureView = nullptr;

template <class W>
void Toggle(W*& window) {
    // The window is made on the first call and kept; later toggles only hide or show it, and
    // Refresh runs before show so it opens current.
    if (!window) window = new W;
    if (window->isVisible()) {
        window->hide();
        return;
    }
    window->Refresh();
    window->show();
    window->raise();
}

}  // namespace

void ToggleMemoryViewer() { Toggle(MemoryView); }
void TogglePictureViewer() { Toggle(PictureView); }
// Null until the viewer has been toggled once.
QWidget* MemoryViewerWidget() { return MemoryView; }
QWidget* PictureViewerWidget() { return PictureView; }

// Hidden windows are skipped; they redraw when shown again.
void ViewersRefresh() {
    if (MemoryView && MemoryView->isVisible()) MemoryView->Refresh();
    if (PictureView && PictureView->isVisible()) PictureView->Refresh();
}

const QImage& PatternTablesImage() { return Patterns; }
const QImage& NameTablesImage() { return Names; }
const QImage& PaletteImage() { return Swatches; }

// Masked to 0-63, so 0x41 draws as colour 0x01.
QRgb ViewerColor(int consoleColor) {
    const ConsoleColor& c = ConsoleColorRgb[consoleColor & 0x3F];
    return qRgb(c.Red, c.Green, c.Blue);
}
