// The view element is a template over the message type; this unit checks that the header
// stands alone and keeps the size of a plain view in sight.
#include "pintra_compositor/view.hpp"

namespace pintra_compositor {
namespace {
struct ProbeMsg {
  int v;
};
static_assert(sizeof(View<ProbeMsg>) <= 832, "a plain view grew past its budget");
static_assert(sizeof(std::unique_ptr<ViewRare<ProbeMsg>>) == sizeof(void*), "the rare part is one pointer");
}  // namespace
}  // namespace pintra_compositor
