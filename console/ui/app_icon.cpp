#include "app_icon.h"

// Outside any namespace, as Q_INIT_RESOURCE needs.
static void InitIconResources() {
    // The resources sit in a static library: nothing else would pull them into the program.
    Q_INIT_RESOURCE(vktm_icons);
}

QIcon AppIcon() {
    InitIconResources();
    QIcon builtIn;
    builtIn.addFile(QStringLiteral(":/vktm/vktm-gui-32.png"), QSize(32, 32));
    builtIn.addFile(QStringLiteral(":/vktm/vktm-gui-256.png"), QSize(256, 256));
    return QIcon::fromTheme(QStringLiteral("vktm-gui"), builtIn);
}
