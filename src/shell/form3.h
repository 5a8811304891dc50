// The about box: the product's name, version, author and icon over a picture; no title
// bar and no task-bar entry. The about command shows it for the length of its sound.
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;

class Form3 : public QWidget {
    Q_OBJECT
public:
    // Loads the box with its pictures from the program folder; it has no owner.
    Form3();

    // Shows the box and returns once it is drawn on the screen, handling no user input
    // meanwhile, so that it stays painted while the caller blocks.
    void showDrawn();
    // How often the box has drawn itself.
    int paintCount() const { return m_paintCount; }

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Image1 = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPixmap m_background; // the picture, already scaled to cover the box
    int m_paintCount = 0;
};
