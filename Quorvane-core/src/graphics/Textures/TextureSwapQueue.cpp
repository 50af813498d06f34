#include "graphics/Textures/TextureSwapQueue.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Graphics::TextureSwapQueue {
namespace {

// Never freed: textures may be destroyed during static destruction and still call Remove.
struct State {
    std::vector<Texture*> pending;
    std::unordered_set<Texture*> members;
};
State& Get() {
    static State* state = new State();
    return *state;
}

}  // namespace

void Queue(Texture* texture) {
    if (texture == nullptr) return;
    State& s = Get();
    if (!s.members.insert(texture).second) return;
    s.pending.push_back(texture);
}

void Apply() {
    State& s = Get();
    // Indexed, so a texture that a swap removes from the list is never reached afterwards.
    for (size_t i = 0; i < s.pending.size(); ++i) s.pending[i]->ApplyPending();
    s.pending.clear();  // keeps the capacity
    s.members.clear();
}

void Remove(Texture* texture) {
    if (texture == nullptr) return;
    State& s = Get();
    if (s.members.erase(texture) == 0) return;
    s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), texture), s.pending.end());
}

uint32_t Count() { return static_cast<uint32_t>(Get().pending.size()); }

}  // namespace Oskeldar::Quorvane::Graphics::TextureSwapQueue
