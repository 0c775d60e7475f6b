// The memory and picture-unit viewers on the bundled demo: what they show is
// the machine's own state and picture, they follow the frames, and an edit to
// RAM made while the game is stopped changes what the game does.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <filesystem>

#include "core/memory.h"
#include "host/desktop/bindings.h"
#include "host/desktop/debugger.h"
#include "host/desktop/viewers.h"
#include "host/tools/symbols.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "tests/desktop/desktop_fixture.h"

namespace fs = std::filesystem;

namespace {

class ViewerTest : public DesktopTest {
public:
    void OpenDemo() {
        const std::string from = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo";
        fs::copy_file(from + ".nes", Dir + "/demo.nes", fs::copy_options::overwrite_existing);
        fs::copy_file(from + ".dbg", Dir + "/demo.dbg", fs::copy_options::overwrite_existing);
        OpenImage(Dir + "/demo.nes");
        ASSERT_TRUE(MachineLoaded());
    }
    void Frames(int n) {
        machine.EmulationRunning = 1;
        for (int f = 0; f < n; ++f) ASSERT_EQ(RunDesktopFrame(), 1);
    }
    template <class T>
    static T* Find(QWidget* window, const char* name) {
        T* w = window ? window->findChild<T*>(name) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString HexLine(int row) {
        QStringList lines = Find<QPlainTextEdit>(MemoryViewerWidget(), "memoryHex")->toPlainText().split('\n');
        return row < lines.size() ? lines[row] : QString();
    }
    static QString Bytes(const u8* from, int count) {
        QString s;
        for (int i = 0; i < count; ++i) s += QString(" %1").arg(from[i], 2, 16, QChar('0')).toUpper();
        return s;
    }
    void Write(const char* at, const char* bytes) {
        Find<QLineEdit>(MemoryViewerWidget(), "editAddress")->setText(at);
        Find<QLineEdit>(MemoryViewerWidget(), "editBytes")->setText(bytes);
        QTest::mouseClick(Find<QPushButton>(MemoryViewerWidget(), "writeBytes"), Qt::LeftButton);
        Pump();
    }
    QString Message() { return Find<QLabel>(MemoryViewerWidget(), "memoryMessage")->text(); }
    // The console colour the machine drew at a picture pixel (x 0-255, scanline 8-231).
    static QRgb Picture(int x, int line) {
        const u8 host = ppu.FrameBuffer[(line - 8) * FrameRowBytes + 8 + x];
        for (int c = 0; c < 64; ++c)
            if (HostColorMap[c] == host) return ViewerColor(c);
        return 0;
    }
    // Whether a sprite (up to 16 lines tall) may cover a picture pixel.
    static bool UnderSprite(int x, int y) {
        for (int n = 0; n < 64; ++n) {
            const u8* s = ppu.SpriteMemory + n * 4;
            if (x >= s[3] && x < s[3] + 8 && y > s[0] && y <= s[0] + 16) return true;
        }
        return false;
    }
    void TearDown() override {
        // The windows live on between tests: back to processor space.
        if (MemoryViewerWidget()) {
            MemoryViewerWidget()->findChild<QComboBox*>("memorySpace")->setCurrentIndex(0);
            MemoryViewerWidget()->findChild<QScrollBar*>("memoryRows")->setValue(0);
            MemoryViewerWidget()->hide();
        }
        if (PictureViewerWidget()) PictureViewerWidget()->hide();
        DesktopTest::TearDown();
    }
};

TEST_F(ViewerTest, MemoryViewerFollowsTheFramesAndAnEditMovesTheRobot) {
    OpenDemo();
    ASSERT_EQ(CommandForKey(Qt::Key_F6), DesktopCommand::MemoryViewer);
    Key(Qt::Key_F6);
    ASSERT_NE(MemoryViewerWidget(), nullptr);
    ASSERT_TRUE(MemoryViewerWidget()->isVisible());
    Frames(30);
    // Zero page with its labels; the frame counter at $00 moves every frame.
    u16 playerX = 0;
    ASSERT_TRUE(DebuggerSymbols().Lookup("player_x", &playerX));
    EXPECT_TRUE(HexLine(0).startsWith("0000 " + Bytes(mem.CpuMemory, 16))) << HexLine(0).toStdString();
    EXPECT_TRUE(HexLine(0).contains(QString("%1=player_x").arg(playerX, 4, 16, QChar('0')))) << HexLine(0).toStdString();
    EXPECT_TRUE(HexLine(0).contains("0000=frame")) << HexLine(0).toStdString();
    const QString before = HexLine(0);
    Frames(1);
    EXPECT_NE(HexLine(0), before);
    EXPECT_TRUE(HexLine(0).startsWith("0000 " + Bytes(mem.CpuMemory, 16)));

    // Going to a label and to program ROM, read without touching a device.
    auto* go = Find<QLineEdit>(MemoryViewerWidget(), "memoryAddress");
    go->setText("$C000");
    emit go->returnPressed();
    u8 rom[16];
    for (int i = 0; i < 16; ++i) rom[i] = DirectRead(u16(0xC000 + i));
    EXPECT_TRUE(HexLine(0).startsWith("C000 " + Bytes(rom, 16))) << HexLine(0).toStdString();

    // Edits wait for the game to stop.
    Write("player_x", "40");
    EXPECT_EQ(Message(), "Stop the game to edit");
    EXPECT_NE(mem.CpuMemory[playerX], 0x40);

    machine.EmulationRunning = 0;
    go->setText("player_x");
    emit go->returnPressed();
    Write("player_x", "40 30");  // x, then y
    EXPECT_EQ(mem.CpuMemory[playerX], 0x40);
    EXPECT_EQ(mem.CpuMemory[playerX + 1], 0x30);
    // At once, in the row that holds it.
    EXPECT_TRUE(HexLine(0).startsWith("0000 " + Bytes(mem.CpuMemory, 16)));
    EXPECT_EQ(HexLine(0).mid(5 + 3 * (playerX & 15), 6), " 40 30");
    // Not RAM: refused with the reason, nothing written.
    const u8 romByte = DirectRead(0x8000);
    Write("$8000", "12");
    EXPECT_EQ(Message(), "$8000 is not RAM");
    EXPECT_EQ(DirectRead(0x8000), romByte);
    Write("player_x", "1FF");
    EXPECT_EQ(Message(), "Not a byte: 1FF");

    // The robot's sprites (5 and 6) stand where the edited RAM puts them.
    Frames(2);
    EXPECT_EQ(ppu.SpriteMemory[5 * 4 + 3], 0x40);
    EXPECT_EQ(ppu.SpriteMemory[6 * 4 + 3], 0x48);
    EXPECT_EQ(ppu.SpriteMemory[5 * 4 + 0], 0x30);

    // Sprite memory and video memory as the picture unit maps them.
    machine.EmulationRunning = 0;
    auto* space = Find<QComboBox>(MemoryViewerWidget(), "memorySpace");
    space->setCurrentIndex(2);
    EXPECT_TRUE(HexLine(1).startsWith("0010 " + Bytes(ppu.SpriteMemory + 16, 16)));
    Write("$17", "99");
    EXPECT_EQ(ppu.SpriteMemory[0x17], 0x99);
    space->setCurrentIndex(1);
    go->setText("$3F00");
    emit go->returnPressed();
    EXPECT_TRUE(HexLine(0).startsWith("3F00 " + Bytes(ppu.VideoMemory + 0x3F00, 16)));
    Write("$3F01", "16");  // a colour: the picture's colour table follows
    EXPECT_EQ(ppu.VideoMemory[0x3F01], 0x16);
    EXPECT_EQ(ppu.BackgroundColorTable[1], HostColorMap[0x16]);
    go->setText("$2000");
    emit go->returnPressed();
    EXPECT_TRUE(HexLine(0).startsWith("2000 " + Bytes(ppu.NameTableSlots[0], 16)));
    Write("$0000", "00");  // the demo's patterns are ROM
    EXPECT_EQ(Message(), "$0000 is pattern ROM");
}

TEST_F(ViewerTest, PictureViewerShowsTheDemoScene) {
    OpenDemo();
    ASSERT_EQ(CommandForKey(Qt::Key_F11), DesktopCommand::PictureViewer);
    Key(Qt::Key_F11);
    QWidget* w = PictureViewerWidget();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    Frames(60);

    // The scroll window's outline: the latch holds the scroll the ground band
    // (from line 176) was drawn with, so the picture there is the name-table
    // view from the outline's left edge on.
    const QImage& names = NameTablesImage();
    ASSERT_EQ(names.size(), QSize(512, 480));
    const QRgb outline = qRgb(255, 0, 255);
    int left = -1;
    for (int x = 0; x < 512; ++x)
        if (names.pixel(x, 100) == outline && names.pixel((x + 255) % 512, 100) == outline) left = x;
    ASSERT_GE(left, 0);
    for (int x = left; x < left + 256; x += 5) EXPECT_EQ(names.pixel(x % 512, 0), outline) << x;
    for (int x = left; x < left + 256; x += 5) EXPECT_EQ(names.pixel(x % 512, 239), outline) << x;
    int differing = 0, compared = 0;
    for (int y = 180; y < 232; ++y)
        for (int x = 1; x < 255; ++x) {
            if (UnderSprite(x, y)) continue;
            ++compared;
            differing += names.pixel((left + x) % 512, y) != Picture(x, y);
        }
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(differing, 0);
    // The status bar (scanlines 8-46) is drawn from the first screen unscrolled.
    differing = compared = 0;
    for (int y = 8; y < 47; ++y)
        for (int x = 0; x < 256; ++x) {
            if (x == left || x == (left + 255) % 512 || UnderSprite(x, y)) continue;
            ++compared;
            differing += names.pixel(x, y) != Picture(x, y);
        }
    EXPECT_GT(compared, 8000);
    EXPECT_EQ(differing, 0);

    // A tile of the bar in the pattern tables, drawn in its own palette, looks
    // as it does in the name-table view.
    const int tx = 5, ty = 2;
    const u8 tile = ppu.NameTableSlots[0][ty * 32 + tx];
    const int group = (ppu.NameTableSlots[0][0x3C0 + (ty / 4) * 8 + tx / 4] >> (((ty & 2) << 1) | (tx & 2))) & 3;
    Find<QSpinBox>(w, "patternPalette")->setValue(group);
    const int table = (mem.CpuMemory[PpuControlAddress] & ControlBackgroundTable) ? 1 : 0;
    const QImage& patterns = PatternTablesImage();
    int tileDiffers = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tileDiffers += patterns.pixel(table * 128 + (tile % 16) * 8 + x, (tile / 16) * 8 + y) !=
                           names.pixel(tx * 8 + x, ty * 8 + y);
    EXPECT_EQ(tileDiffers, 0) << "tile " << int(tile) << " group " << group;
    // A sprite palette colours every pixel with its group's colours.
    Find<QSpinBox>(w, "patternPalette")->setValue(6);
    const QRgb spriteColors[4] = {ViewerColor(ppu.VideoMemory[0x3F00]), ViewerColor(ppu.VideoMemory[0x3F19]),
                                  ViewerColor(ppu.VideoMemory[0x3F1A]), ViewerColor(ppu.VideoMemory[0x3F1B])};
    int outside = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb p = patterns.pixel(x, y);
            outside += p != spriteColors[0] && p != spriteColors[1] && p != spriteColors[2] && p != spriteColors[3];
        }
    EXPECT_EQ(outside, 0);

    // The 64 sprites as sprite memory holds them.
    auto* sprites = Find<QTableWidget>(w, "sprites");
    ASSERT_EQ(sprites->rowCount(), 64);
    for (int n = 0; n < 64; ++n) {
        const u8* s = ppu.SpriteMemory + n * 4;
        EXPECT_EQ(sprites->item(n, 0)->text().toInt(), s[3]) << n;
        EXPECT_EQ(sprites->item(n, 1)->text().toInt(), s[0]) << n;
        EXPECT_EQ(sprites->item(n, 2)->text().toInt(nullptr, 16), s[1]) << n;
        EXPECT_EQ(sprites->item(n, 3)->text().toInt(), (s[2] & 3) + 4) << n;
    }
    // The robot faces right: no flip on sprite 5.
    EXPECT_EQ(sprites->item(5, 5)->text(), "");

    // The 32 entries, as text and as swatches.
    QString values = Find<QLabel>(w, "paletteValues")->text();
    values.replace('\n', ' ');
    const QStringList entries = values.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(entries.size(), 32);
    const QImage& swatches = PaletteImage();
    for (int e = 0; e < 32; ++e) {
        const int at = (e & 0x13) == 0x10 ? e & 0x0F : e;  // the sprite backdrops mirror the background's
        EXPECT_EQ(entries[e].toInt(nullptr, 16), ppu.VideoMemory[0x3F00 + at]) << e;
        EXPECT_EQ(swatches.pixel((e % 16) * 16 + 8, (e / 16) * 16 + 8), ViewerColor(ppu.VideoMemory[0x3F00 + at])) << e;
    }

    // Stopped: a new scroll shows at once, its window wrapping around the screens.
    machine.EmulationRunning = 0;
    ppu.TempVramAddress = u16(ScrollNameTableX | 4 | (2 << 5));  // x 256 + 32 + 3, y 16
    ppu.FineXScroll = 3;
    ViewersRefresh();
    EXPECT_EQ(names.pixel(291, 30), qRgb(255, 0, 255));
    EXPECT_EQ(names.pixel(291 + 255 - 512, 30), qRgb(255, 0, 255));
    EXPECT_EQ(names.pixel(300, 16), qRgb(255, 0, 255));
    EXPECT_EQ(names.pixel(300, 16 + 239), qRgb(255, 0, 255));
    EXPECT_NE(names.pixel(0, 30), qRgb(255, 0, 255));
}

// Stopped, a reset with its key (clearing RAM) shows in the memory viewer at once.
TEST_F(ViewerTest, AResetShowsAtOnce) {
    OpenDemo();
    Frames(10);
    machine.EmulationRunning = 0;
    Key(Qt::Key_F6);
    Write("$0300", "5A");
    ASSERT_EQ(mem.CpuMemory[0x0300], 0x5A) << Message().toStdString();
    auto* go = Find<QLineEdit>(MemoryViewerWidget(), "memoryAddress");
    go->setText("$0300");
    emit go->returnPressed();
    ASSERT_TRUE(HexLine(0).startsWith("0300  5A"));
    Key(Qt::Key_F2);
    EXPECT_EQ(mem.CpuMemory[0x0300], 0);  // a reset clears RAM
    EXPECT_TRUE(HexLine(0).startsWith("0300 " + Bytes(mem.CpuMemory + 0x300, 16))) << HexLine(0).toStdString();
}

// The VRC6 demo's bottom section (from line 160) is drawn from the second
// screen with the second font's 1 KiB pattern pages switched in, and the frame
// ends with the board mapped that way: the name-table view shows it as drawn.
TEST_F(ViewerTest, NameTablesFollowTheBoardsMapping) {
    const std::string from = std::string(VARNOK_BINARY_DIR) + "/cartridges/vrc6demo";
    fs::copy_file(from + ".nes", Dir + "/vrc6demo.nes", fs::copy_options::overwrite_existing);
    OpenImage(Dir + "/vrc6demo.nes");
    ASSERT_TRUE(MachineLoaded());
    Key(Qt::Key_F11);
    Frames(60);
    const QImage& names = NameTablesImage();
    int differing = 0, compared = 0;
    for (int y = 160; y < 232; ++y)
        for (int x = 1; x < 255; ++x) {
            if (UnderSprite(x, y)) continue;
            ++compared;
            differing += names.pixel(256 + x, y) != Picture(x, y);
        }
    EXPECT_GT(compared, 15000);
    EXPECT_EQ(differing, 0);
}

}  // namespace
