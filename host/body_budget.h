// SPDX-License-Identifier: Apache-2.0
// Body bytes held on the event loop beyond the read-ahead, all connections
// together (kLoopBodyBudget). Used on the loop's thread only.
#pragma once

#include <cstddef>

namespace qxhost {

class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}

    // True when n more bytes fit; they are counted until Give.
    bool Take(std::size_t n) {
        if (n > limit_ - used_) return false;
        used_ += n;
        return true;
    }
    void Give(std::size_t n) { used_ -= n; }
    std::size_t Used() const { return used_; }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

}  // namespace qxhost
