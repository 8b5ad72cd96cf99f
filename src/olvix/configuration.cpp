/*
 * Keeps one configuration for the whole process behind a mutex; readers get their own copy, which
 * a later configure() leaves unchanged.
 */
#include "olvix/configuration.h"

#include <mutex>

namespace olvix {

namespace {

std::mutex guard;
Configuration &stored()
{
    static Configuration current;
    return current;
}

} // namespace

void configure(const Configuration &configuration)
{
    const std::lock_guard lock(guard);
    stored() = configuration;
}

Configuration configuration()
{
    const std::lock_guard lock(guard);
    return stored();
}

} // namespace olvix
