// The status panel: a sunken strip with a caption, an optional progress bar (fill style
// 1) and its percentage, a picture, and one further display style.
#pragma once

#include <QFrame>
#include <QPixmap>

class SSPanel : public QFrame {
    Q_OBJECT
public:
    explicit SSPanel(QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString& text);
    // 0: no fill, 1: the progress bar.
    int floodType() const { return m_floodType; }
    void setFloodType(int type);
    short floodPercent() const { return m_floodPercent; }
    void setFloodPercent(short percent);
    // The further display style: 7 draws the caption raised and in the error colour.
    int displayStyle() const { return m_displayStyle; }
    void setDisplayStyle(int style);
    void setPicture(const QPixmap& picture);
    // The height that shows one line of the caption in full, descenders included.
    int fittingHeight() const;

    // How often the percentage was actually written (a change that reached the panel).
    int percentWrites() const { return m_percentWrites; }

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_caption;
    int m_floodType = 0;
    short m_floodPercent = 0;
    int m_displayStyle = 0;
    int m_percentWrites = 0;
    QPixmap m_picture;
};
