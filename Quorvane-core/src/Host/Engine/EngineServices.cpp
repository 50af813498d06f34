#include "Host/Engine/EngineServices.h"

namespace Oskeldar::Quorvane {

namespace {
EngineServices& Store() {
    static EngineServices services;
    return services;
}
}  // namespace

const EngineServices& Services() { return Store(); }
EngineServices& MutableEngineServices() { return Store(); }

}  // namespace Oskeldar::Quorvane
