#pragma once
// The link to the external capture engine. Stand-in until the capture supervisor lands:
// it only carries its fresh random identifier.

#include <string>

namespace state {

class CaptureSupervisor {
public:
    CaptureSupervisor();
    const std::string& id() const { return id_; }

private:
    std::string id_;
};

}  // namespace state
