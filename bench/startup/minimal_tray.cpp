// The baseline: a Qt program that only shows a tray icon.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon icon(QIcon(pixmap));
    icon.setToolTip(QStringLiteral("baseline"));
    icon.show();
    return QApplication::exec();
}
