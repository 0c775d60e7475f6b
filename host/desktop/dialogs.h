#pragma once
// The desktop program's dialogs: the open dialog, the cartridge information
// box, the About box and the message boxes. Each one is modal and runs its own
// event loop; the machine stands still meanwhile.
#include <QDialog>
#include <QString>
#include <string>

class QWidget;

// "Mapper number :\t0\nPRG size :\t\t2\n..." for the loaded cartridge.
std::string CartInfoText();
void ShowCartInfo(QWidget* owner);
// Puts the tab stops of a text's lines so that what follows each line's last
// tab starts in one column.
class QTextDocument;
class QFontMetrics;
void AlignTabbedValues(QTextDocument* document, const QFontMetrics& metrics);

// The About box; only its OK button closes it.
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* owner);
    void reject() override;  // Esc and the window manager's close do nothing
};
// Returns the dialog's result (1, OK), or -1 without an owner window.
int ShowAboutBox(QWidget* owner);

// The open dialog's name filters, as shown.
extern const char* const OpenFilters[2];
// Whether a file name passes one of those filters (case does not matter).
bool MatchesOpenFilter(const QString& fileName, const QString& filter);
// Runs the open dialog proposing `last`; the chosen existing file, or empty.
QString RunOpenDialog(QWidget* owner, const QString& last);

// A message box with an OK button.
void ShowMessage(QWidget* owner, const std::string& text);
