// The animated icon: a few frames shown in turn while it is visible.
#pragma once

#include <QBasicTimer>
#include <QLabel>
#include <QList>
#include <QPixmap>

class AniIcon : public QLabel {
    Q_OBJECT
public:
    explicit AniIcon(QWidget* parent = nullptr);
    // Frames "aniicon-N.png" from the folder, N from 1; a drawn spinner when none is found.
    void loadFrames(const QString& folder);
    int frameCount() const { return int(m_frames.size()); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void showFrame(int index);
    QList<QPixmap> m_frames;
    QBasicTimer m_timer;
    int m_frame = 0;
};
