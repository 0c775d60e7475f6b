#include "host/desktop/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"

QPixmap ProgramIcon();  // desktop_window.cpp

std::string CartInfoText() {
    const CartridgeInfoRecord& c = cart.CartridgeInfo;
    const char* arrangement = c.Mirroring == 0 ? "One Screen" : c.Mirroring == 1 ? "Horzontal" : "Vertical";
    char text[300];
    std::snprintf(text, sizeof text,
                  "Mapper number :\t%d\nPRG size :\t\t%d\nCHR size :\t\t%d\nMirroring :\t%s\nBattery :\t\t%s\nTrainer :\t\t%s",
                  c.MapperNumber, c.PrgBanks, c.ChrBanks, arrangement, c.HasBattery ? "Yes" : "No",
                  c.HasTrainer ? "Yes" : "No");
    return text;
}

namespace {

// Qt fixes a message box's size each time it lays the box out, and a Wayland
// compositor disconnects a window that refuses the size it configures (say,
// maximized). This box takes any size from its own up, content centred.
class MessageBox : public QMessageBox {
public:
    MessageBox(Icon icon, const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(icon, title, text, QMessageBox::Ok, owner) {
        layout()->setAlignment(Qt::AlignCenter);
    }

    bool AlignTabs = false;  // the text's values line up after its tabs

protected:
    bool event(QEvent* e) override {
        // The label lays its text out anew as the box is shown.
        if (e->type() == QEvent::Show && AlignTabs)
            if (auto* label = findChild<QLabel*>("qt_msgbox_label"))
                if (auto* document = label->findChild<QTextDocument*>()) {
                    AlignTabbedValues(document, QFontMetrics(label->font()));
                    label->updateGeometry();
                }
        bool done = QMessageBox::event(e);
        if (e->type() == QEvent::Show) KeepWholeText();
        if (e->type() == QEvent::Show || (e->type() == QEvent::Resize && isVisible() && !isMaximized())) Centre();
        if (minimumSize() == maximumSize()) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return done;
    }

private:
    // A long wrapped text can be given fewer rows than it needs, and a box
    // made larger would wrap it anew: the label keeps the size of its whole
    // text at the width it was given.
    void KeepWholeText() {
        auto* label = findChild<QLabel*>("qt_msgbox_label");
        if (!label) return;
        int w = label->width();
        int h = label->hasHeightForWidth() ? label->heightForWidth(w) : label->sizeHint().height();
        label->setFixedSize(w, std::max(h, label->height()));
        layout()->activate();
        resize(size().expandedTo(minimumSizeHint()));
    }
    // In the middle of the window it speaks for.
    void Centre() {
        if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
            QRect frame = frameGeometry();
            frame.moveCenter(owner->window()->frameGeometry().center());
            move(frame.topLeft() + (pos() - frameGeometry().topLeft()));
        }
    }
};

}  // namespace

void ShowCartInfo(QWidget* owner) {
    MessageBox box(QMessageBox::NoIcon, "Cart information", QString::fromStdString(CartInfoText()), owner);
    box.AlignTabs = true;
    box.exec();
}

void AlignTabbedValues(QTextDocument* document, const QFontMetrics& metrics) {
    // Tab stops every eight average character widths, as the texts were
    // written for; the last tab of every line goes to the furthest of those
    // stops, so that the values share one column whatever the font's widths.
    const qreal every = 8 * metrics.averageCharWidth();
    if (every <= 0) return;
    std::vector<QList<qreal>> stops;
    qreal column = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        QList<qreal> line;
        qreal x = 0;
        const QStringList parts = b.text().split('\t');
        for (int i = 0; i + 1 < parts.size(); ++i) {
            x += metrics.horizontalAdvance(parts[i]);
            x = (std::floor(x / every) + 1) * every;
            line << x;
        }
        if (!line.isEmpty()) column = std::max(column, line.last());
        stops.push_back(line);
    }
    QTextCursor cursor(document);
    size_t n = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next(), ++n) {
        if (stops[n].isEmpty()) continue;
        QList<QTextOption::Tab> tabs;
        for (int i = 0; i < stops[n].size(); ++i)
            tabs << QTextOption::Tab(i + 1 == stops[n].size() ? column : stops[n][i], QTextOption::LeftTab);
        QTextBlockFormat f = b.blockFormat();
        f.setTabPositions(tabs);
        cursor.setPosition(b.position());
        cursor.setBlockFormat(f);
    }
}

namespace {

// Dialog units of a font: a quarter of its average character width across,
// an eighth of its line height down (Qt spaces lines by that, not by the
// bare height).
struct DialogUnits {
    int BaseX;
    int BaseY;
    int X(int units) const { return (units * BaseX + 2) / 4; }
    int Y(int units) const { return (units * BaseY + 4) / 8; }
};

DialogUnits UnitsOf(const QFont& font) {
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(width / 26 + 1) / 2, fm.lineSpacing()};
}

QLabel* CentredText(QWidget* parent, const DialogUnits& u, int x, int y, int w, int h, const char* text) {
    QLabel* l = new QLabel(QString::fromUtf8(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setWordWrap(true);
    // A face taller than the one the units were made for must not clip the last line.
    int height = u.Y(h), need = l->heightForWidth(u.X(w));
    l->setGeometry(u.X(x), u.Y(y), u.X(w), need > height ? need : height);
    return l;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    // A caption and no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("VARNOK");
    QFont font("Times New Roman", 10);
    font.setStyleHint(QFont::Serif);  // the closest serif face where Times New Roman is missing
    setFont(font);
    DialogUnits u = UnitsOf(font);
    // The controls sit on a panel of the box's size. The box itself takes any
    // larger size a window manager gives it (a Wayland compositor disconnects
    // a window that refuses one) and keeps the panel in its middle.
    QWidget* panel = new QWidget(this);
    panel->setObjectName("aboutPanel");
    panel->setFixedSize(u.X(98), u.Y(138));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel, 0, 0, Qt::AlignCenter);
    setMinimumSize(panel->size());
    resize(panel->size());

    QLabel* icon = new QLabel(panel);
    icon->setPixmap(ProgramIcon());
    icon->setGeometry(u.X(10), u.Y(4), 32, 32);
    CentredText(panel, u, 29, 10, 44, 18, "VARNOK  DEMO");
    CentredText(panel, u, 3, 39, 91, 17, "*Only Support\nmapper 0 and 24");
    CentredText(panel, u, 3, 58, 91, 9, "Easy document:");
    CentredText(panel, u, 3, 68, 91, 48,
                "Enter : Start\nShift : Select\nX : A\nZ : B\nF or Alt+Enter :\nFull screen <-> Window");
    QPushButton* ok = new QPushButton("OK", panel);
    ok->setGeometry(u.X(29), u.Y(121), u.X(42), u.Y(13));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

void AboutDialog::reject() {}

int ShowAboutBox(QWidget* owner) {
    if (!owner) return -1;
    AboutDialog dialog(owner);
    return dialog.exec();
}

const char* const OpenFilters[2] = {"NES files(*.NES;*.NEZ)", "All files(*.*)"};

bool MatchesOpenFilter(const QString& fileName, const QString& filter) {
    int open = filter.lastIndexOf('('), close = filter.lastIndexOf(')');
    if (open < 0 || close < open) return true;
    for (const QString& pattern : filter.mid(open + 1, close - open - 1).split(';', Qt::SkipEmptyParts)) {
        // "*.*" means every file, with or without a dot.
        if (pattern == "*.*" || pattern == "*") return true;
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
        if (re.match(fileName).hasMatch()) return true;
    }
    return false;
}

namespace {

// Qt reads the patterns of a filter as separated by spaces; these filters
// separate them by ';'. The proxy does the filtering instead, and the
// dialog's own model only greys out (never hides) what its reading misses.
class OpenFilterProxy : public QSortFilterProxyModel {
public:
    explicit OpenFilterProxy(QFileDialog* dialog) : QSortFilterProxyModel(dialog), dialog_(dialog) {}
    void Refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!fs) return true;
        QModelIndex i = fs->index(row, 0, parent);
        if (fs->isDir(i)) return true;
        return MatchesOpenFilter(fs->fileName(i), dialog_->selectedNameFilter());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        return index.isValid() ? f | Qt::ItemIsEnabled | Qt::ItemIsSelectable : f;
    }

private:
    QFileDialog* dialog_;
};

}  // namespace

QString RunOpenDialog(QWidget* owner, const QString& last) {
    QFileDialog dialog(owner, "Open a NES file");
    // Qt's own dialog: the platform's cannot be driven by tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    auto* proxy = new OpenFilterProxy(&dialog);
    dialog.setProxyModel(proxy);
    dialog.setNameFilters({OpenFilters[0], OpenFilters[1]});
    if (auto* fs = dialog.findChild<QFileSystemModel*>()) fs->setNameFilterDisables(true);
    QObject::connect(&dialog, &QFileDialog::filterSelected, proxy, [proxy] { proxy->Refilter(); });
    // The last file, or the folder to start in.
    if (QFileInfo(last).isDir()) dialog.setDirectory(last);
    else if (!last.isEmpty()) dialog.selectFile(last);
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void ShowMessage(QWidget* owner, const std::string& text) {
    MessageBox box(QMessageBox::Warning, "VARNOK", QString::fromStdString(text), owner);
    box.exec();
}
