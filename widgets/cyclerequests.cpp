/*
 * A single process-wide CycleRequests, created on first call.
 */
#include "widgets/cyclerequests.h"

namespace glimora {

CycleRequests& cycleRequests() {
    static CycleRequests requests;
    return requests;
}

}  // namespace glimora
