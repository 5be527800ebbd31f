#pragma once

class QCoreApplication;

namespace velmora::platform {

// Loads Qt's own Simplified Chinese translation, whatever the user's locale, so standard dialogs
// read 保存 / 取消. Returns false when the translation is not installed.
bool installChineseTranslation(QCoreApplication& app);

}  // namespace velmora::platform
