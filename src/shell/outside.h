// The program's calls to the desktop outside it: message boxes and programs started.
// Tests switch on recording, which answers message boxes at once and starts nothing.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace outside {

enum class Icon { Error, Exclamation, Information };

struct Call {
    QString kind;  // "message", "open" (a file in its default program) or "url"
    QString text;  // message text, or the path or address opened
    QString title; // message box title
    Icon icon = Icon::Information;
    QString detail; // a message box's further line under its text
};

// A modal message box with one OK button; a detail shows under the text. Where no box
// can be seen (no display), its text goes to standard error and it counts as answered.
void messageBox(QWidget* parent, const QString& text, const QString& title, Icon icon, const QString& detail = {});
// Opens a file in the desktop's default program for it, without waiting; an argument, never a command text.
// When the desktop's opener (xdg-open) is missing or says it could not open the file, a
// message box says so with the file's path.
void openFile(const QString& path);
// Opens an address (a web page, or a file URL with a section) in the desktop's browser,
// with the same message box when it cannot be opened.
void openUrl(const QString& address);
// The desktop's opener, looked for on the PATH; and the message box text when it cannot
// open what (a path or an address): missing opener when status is -1, else its exit status.
QString openerProgram();
QString cannotOpenText(const QString& what, int status);

// An unattended run: on a platform without a screen its boxes go to standard error.
void setUnattended(bool on);

// Recording for tests: while on, calls are appended to recorded() and nothing is shown or started.
void setRecording(bool on);
QList<Call>& recorded();

} // namespace outside
