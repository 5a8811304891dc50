// The viewer window: one text member of an archive, shown in the DOS character set in a
// fixed-pitch font, read-only but selectable.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

class QPlainTextEdit;

class Form2 : public QWidget {
    Q_OBJECT
public:
    // Loads the window (not shown yet): its caption is the member being viewed now.
    explicit Form2(QWidget* parent = nullptr);

    void Form_Load();
    void Form_Resize();
    void Text1_DblClick();

    // Text1's size for the window's client size: the client area right and below of the
    // box's top-left corner, never negative (a tiny window gives an empty box, not an error).
    static QSize text1SizeFor(const QSize& client);

    // The window has just been put in front for a view, under a pointer that was aimed at
    // List1: a double-click on Text1 maximizes it only once the pointer has moved, so the
    // next double-click meant for List1 does not fill the screen with the viewer.
    void holdDoubleClickUntilPointerMoves();

    void setPointerBusy(bool busy);
    bool isPointerBusy() const;

    QPlainTextEdit* Text1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_centred = false;
    bool m_doubleClickHeld = false;
    QPoint m_heldAt;
    bool m_placedFramed = false;
};
