#pragma once

// The real program and an HTML clip: a page the web engine draws as a green
// picture, and what tells whether it was drawn or shown without the engine.

#include "program_fixture.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

namespace desktoptest {

// How many pixels of the picture are close to the colour.
inline int pixelsOf(const QImage &image, const QColor &color)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) < 24 && qAbs(c.green() - color.green()) < 24
                && qAbs(c.blue() - color.blue()) < 24)
                ++n;
        }
    return n;
}

class ProgramPreviewDesktop : public desktoptest::ProgramDesktop {
protected:
    // A page the web engine draws as a green picture (a data: URI) over its
    // words; without the engine the words are shown as text, and never the
    // picture.
    void copyPage(const QString &words = QStringLiteral("page"))
    {
        QImage green(60, 60, QImage::Format_RGB32);
        green.fill(QColor(0, 255, 0));
        const QString file = writeFile(
            QStringLiteral("page.html"),
            "<img src=\"data:image/png;base64," + testsupport::encodeImage(green, "PNG").toBase64() + "\">"
            "<p>" + words.toUtf8() + "</p>");
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), QStringLiteral("text/html"), file})
                      .exitCode,
                  0);
    }

    // The program's window as the X server shows it.
    static QImage windowOnScreen(const QString &window)
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }

    // Waits for the box that says why HTML goes without the engine (titled
    // with the program's name alone), and answers it.
    bool noticeAnswered()
    {
        QString box;
        if (!testsupport::waitUntil(
                [&] {
                    box = visibleWindow(QStringLiteral("^Stashwell$"));
                    return !box.isEmpty() || program->state() == QProcess::NotRunning;
                },
                desktoptest::ProgramTimeoutMs)
            || box.isEmpty())
            return false;
        activate(box);
        pressKey(QStringLiteral("Return"));
        return testsupport::waitUntil([] { return visibleWindow(QStringLiteral("^Stashwell$")).isEmpty(); });
    }

    // A copy after that is recorded.
    void goesOnRecording(int clips)
    {
        const QString file = writeFile(QStringLiteral("later.txt"), "copied later");
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), file})
                      .exitCode,
                  0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount() == clips; }, desktoptest::ProgramTimeoutMs))
            << rowCount();
    }
};

} // namespace desktoptest
