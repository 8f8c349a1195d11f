// No display and no keyboard: the picture lives only in memory.
#include "host/display/display.h"

namespace {

class HeadlessDisplay final : public Display {
public:
    void present() override {}
    void poll_input() override {}
    void wait_input(int64_t) override {}
    bool has_keyboard() const override { return false; }
};

}  // namespace

std::unique_ptr<Display> open_headless(const DisplayRequest&, DisplayEvents&, std::string*) {
    return std::make_unique<HeadlessDisplay>();
}
