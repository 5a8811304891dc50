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
void openFile(const QString& path);
// Opens an address in the desktop's web browser.
void openUrl(const QString& address);

// Recording for tests: while on, calls are appended to recorded() and nothing is shown or started.
void setRecording(bool on);
QList<Call>& recorded();

} // namespace outside
