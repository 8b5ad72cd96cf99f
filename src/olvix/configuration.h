#pragma once

#include <QString>

namespace olvix {

// Where the SDK finds its files. The maker's SDK is told them at
// initialisation; the caller knows the data directory, the SDK does not.
struct Configuration
{
    // Read each time a camera is opened (dk7_genicam_param.ini).
    QString parameterFile;
    // Where a camera's correction files <serial>_b12 and <serial>_w12 live.
    QString correctionFolder;
};

// Safe from any thread; a camera opened later uses the new configuration.
void configure(const Configuration &configuration);
Configuration configuration();

} // namespace olvix
