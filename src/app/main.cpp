#include "app/main_window.h"
#include "core/release_memory.h"
#include "settings/config.h"
#include "settings/secret_store.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    returnLargeBlocksToTheSystem();
    QApplication app(argc, argv);
    Config::setApplicationIdentity();
    // The key arrives from the credential store in the background; the window shows it when it
    // does.
    SecretStore::shared().load();

    Config config; // the shell's own store; kept for the life of the process
    auto* window = new MainWindow;
    window->show();
    return app.exec();
}
