// The viewer window: one text member of an archive, shown in the DOS character set in a
// fixed-pitch font, read-only but selectable.
#pragma once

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
    bool m_placedFramed = false;
};
