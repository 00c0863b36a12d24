// The window's icon: the installed theme icon, else the copy built into the program.
#pragma once

#include <QIcon>

QIcon AppIcon();
