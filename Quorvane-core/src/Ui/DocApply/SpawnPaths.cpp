// Fresh spawn is not built yet: until it is, a document applied fresh is refused with a
// message that says so, and the store is left as it was.
#include "Ui/DocApply/UiDocApply.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

UiDocApplyResult SpawnFresh(const UiDocParse&, uint64_t, bool, UiDocApplyResult result) {
    result.ok = false;
    result.message = "this build cannot spawn a document fresh yet";
    result.line = 0;
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
