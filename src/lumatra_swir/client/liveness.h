#pragma once

#include <memory>

namespace lumatra_swir::client {

// Lets a coroutine that was started on an object tell, after a co_await,
// whether that object still exists. Belongs to the one object it is a member
// of: a copy or a moved-to object gets a fresh one, and a watch expires only
// when its own object is destroyed.
class Liveness
{
public:
    using Watch = std::weak_ptr<const int>;

    Liveness() = default;
    Liveness(const Liveness &) {}
    Liveness(Liveness &&) {}
    Liveness &operator=(const Liveness &) { return *this; }
    Liveness &operator=(Liveness &&) { return *this; }
    ~Liveness() = default;

    Watch watch() const { return m_marker; }

private:
    std::shared_ptr<const int> m_marker = std::make_shared<const int>(0);
};

} // namespace lumatra_swir::client
