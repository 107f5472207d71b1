// The yardstick of the start-up benchmark: a bare Qt Widgets window with the
// same Qt as the program, shown at once. startup-bench.sh times how long it
// takes from exec to this window being mapped.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare Qt window");
    window.resize(800, 600);
    window.show();
    return app.exec();
}
