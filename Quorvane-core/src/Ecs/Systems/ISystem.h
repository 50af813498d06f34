#pragma once
// The interface of every per-frame engine system, and the creation context that system
// factories fill. A scene keeps its systems in three owning lists (update, input, render)
// and ticks each enabled member once per frame, in list order.
#include <cstdint>
#include <list>
#include <memory>

namespace Oskeldar::Quorvane::Systems {

class ISystem {
public:
    ISystem() = default;
    ISystem(const ISystem&) = delete;
    ISystem& operator=(const ISystem&) = delete;

    // In this order: tick, start, stop, scene-teardown notice, name, UI flag, destructor.
    virtual void Tick() = 0;
    // Called once the system sits in a started scene.
    virtual void Start() {}
    // Releases what Start or the ticks created; a system whose Stop does work also runs it
    // from its destructor, so deleting the system stops it.
    virtual void Stop() {}
    // The scene is about to be cleared or the engine shuts down; runs before any system of
    // the scene is destroyed.
    virtual void OnSceneTeardown() {}
    // The system's scene name, NUL-terminated, of static lifetime.
    virtual const char* GetName() const = 0;
    virtual bool IsUiSystem() const { return false; }
    virtual ~ISystem() = default;

    bool enabled = true;  // the tick loops skip a disabled system
};

// A scene's system list: owns its members, keeps creation order and allows insertion at
// a position.
using SystemList = std::list<std::unique_ptr<ISystem>>;

// The argument of one factory call.
struct SystemCreation {
    SystemList* target = nullptr;
    uint32_t added = 0;  // systems appended during this call

    // Appends at the end of the target list, which takes ownership; null is ignored.
    void Add(ISystem* system) {
        if (system == nullptr || target == nullptr) {
            delete system;
            return;
        }
        target->emplace_back(system);
        ++added;
    }
    void Add(std::unique_ptr<ISystem> system) { Add(system.release()); }
};

}  // namespace Oskeldar::Quorvane::Systems
