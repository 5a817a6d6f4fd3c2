// The floor for the reporter's start-up: a bare Qt program that shows the
// crash alert's texts in a QMessageBox and nothing else.
// Usage: bare_alert
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolva Crash Reporter"));
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setText(QStringLiteral("The application Tolva quit unexpectedly."));
    box.setInformativeText(
        QStringLiteral("Your system and other applications are not affected.\n\nClick Reopen to "
                       "open the application again. Click Report to see more details or send a "
                       "report to Tolva."));
    box.addButton(QStringLiteral("&Close"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("&Report..."), QMessageBox::ActionRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Re&open"), QMessageBox::ActionRole));
    return box.exec();
}
