// Stand-ins for the text-field commit and the mouseout of the hover code,
// which the mouse operations call before a press: until those exist, a
// focused field loses the focus without committing its text and a pending
// mouseout only forgets the subplot under the pointer.

#include "ov/instance.h"
#include "ov/mouse.h"

namespace orv {

int commitTextField(OVMemory** memory, int64_t id, bool) {
    if (OVInstance* r = findInstance(*memory, id)) r->focusSubplot = -1;
    return 0;
}

int sendMouseOut(OVMemory** memory, int64_t id, bool) {
    if (OVInstance* r = findInstance(*memory, id)) r->mouseOverSubplot = -1;
    return 0;
}

}  // namespace orv
