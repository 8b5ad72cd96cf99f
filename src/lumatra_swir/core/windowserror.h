#pragma once

// Windows only.

#include <QString>

namespace lumatra_swir::core {

// The system's text for a Windows error code (GetLastError()), or
// "error <code>" when the system has none. qt_error_string() would read some
// of these codes as errno values.
QString windowsErrorText(unsigned long code);

} // namespace lumatra_swir::core
