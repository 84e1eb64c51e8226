/*
 * Holds one process-wide pointer without owning it; null until set.
 */
#include "app/web/page_stack.h"

namespace lumbra {

namespace {
PageStack* g_stack = nullptr;
}

PageStack* shellPageStack() { return g_stack; }
void setShellPageStack(PageStack* stack) { g_stack = stack; }

}  // namespace lumbra
