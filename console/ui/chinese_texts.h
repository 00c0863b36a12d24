// The window speaks Chinese whatever the user's locale: its own texts are Chinese, and the
// shared libraries' messages (the vktm catalogue) and Qt's own texts are taken in Chinese too.
#pragma once

// Once the QApplication exists. Numbers and dates keep the locale's formats; the messages of
// vktm run as a child follow LANGUAGE, which this sets to zh_CN.
void UseChineseTexts();
