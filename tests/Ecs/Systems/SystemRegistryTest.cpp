// The registry of named systems: first registration wins per (name, phase), creation
// reports what the factory did, and listed names are created in list order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "Systems/ScratchWorkingDirectory.h"
#include "Ecs/Systems/SystemRegistry.h"

using namespace Oskeldar::Quorvane::Systems;

namespace {

using SystemsTest::ScratchWorkingDirectory;
[[maybe_unused]] ::testing::Environment* const kWorkingDir =
    ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory());

// A system that records its lifecycle calls into a shared journal.
std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

template <const char* Name>
class Probe : public ISystem {
public:
    void Tick() override { Journal().push_back(std::string("tick ") + Name); }
    void Start() override { Journal().push_back(std::string("start ") + Name); }
    void OnSceneTeardown() override { Journal().push_back(std::string("teardown ") + Name); }
    const char* GetName() const override { return Name; }
    ~Probe() override { Journal().push_back(std::string("delete ") + Name); }
};

constexpr char kAlpha[] = "RegAlpha";
constexpr char kBeta[] = "RegBeta";
constexpr char kGamma[] = "RegGamma";

std::vector<std::string> NamesOf(const SystemList& list) {
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s ? s->GetName() : "(null)");
    return names;
}

std::string CaptureWarnings(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// Entries an earlier run of the same test left behind (their factories may hold references
// to that run's locals): each test registers into a registry that lacks its names.
void Forget(std::initializer_list<std::string> names) {
    for (uint8_t phase : {kPhaseUpdate, kPhaseInput, kPhaseRender})
        for (const std::string& name : names) SystemRegistry::PhaseTable(phase)->erase(name);
}

bool HasWarn(const std::string& err, const std::string& text) {
    return err.find("[WARN] " + text + "\n") != std::string::npos;
}

}  // namespace

TEST(SystemRegistry, FirstRegistrationWinsPerPhase) {
    Forget({"RegWins"});
    int firstRuns = 0, secondRuns = 0;
    EXPECT_TRUE(SystemRegistry::Register("RegWins", kPhaseUpdate, [&](SystemCreation& c) {
        ++firstRuns;
        c.Add(new Probe<kAlpha>());
    }));
    EXPECT_FALSE(SystemRegistry::Register("RegWins", kPhaseUpdate, [&](SystemCreation& c) {
        ++secondRuns;
        c.Add(new Probe<kBeta>());
    }));
    // The same name in another phase is an independent entry.
    EXPECT_TRUE(SystemRegistry::Register("RegWins", kPhaseRender, [&](SystemCreation& c) {
        ++secondRuns;
        c.Add(new Probe<kBeta>());
    }));
    SystemList update, render;
    EXPECT_EQ(SystemRegistry::Create("RegWins", kPhaseUpdate, update), 1);
    EXPECT_EQ(SystemRegistry::Create("RegWins", kPhaseRender, render), 1);
    EXPECT_EQ(SystemRegistry::Create("RegWins", kPhaseInput, update), 0);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(NamesOf(update), std::vector<std::string>{"RegAlpha"});
    EXPECT_EQ(NamesOf(render), std::vector<std::string>{"RegBeta"});
    EXPECT_EQ(SystemRegistry::PhaseTable(kPhaseUpdate)->count("RegWins"), 1u);
    EXPECT_EQ(SystemRegistry::PhaseTable(3), nullptr);
    EXPECT_FALSE(SystemRegistry::Register("RegWins", 3, MakeSystemFactory<Probe<kAlpha>>()));
}

TEST(SystemRegistry, RefusalsAreLogged) {
    std::string err = CaptureWarnings([] {
        EXPECT_FALSE(SystemRegistry::Register("", kPhaseUpdate, MakeSystemFactory<Probe<kAlpha>>()));
        EXPECT_FALSE(SystemRegistry::Register("RegEmptyFactory", kPhaseUpdate, SystemFactory()));
    });
    EXPECT_TRUE(HasWarn(err, "SystemRegistry: refusing to register an empty scene name.")) << err;
    EXPECT_TRUE(HasWarn(err, "SystemRegistry: refusing to register 'RegEmptyFactory' with an empty factory.")) << err;
    SystemList list;
    EXPECT_EQ(SystemRegistry::Create("RegEmptyFactory", kPhaseUpdate, list), 0);
    EXPECT_EQ(SystemRegistry::Create("", kPhaseUpdate, list), 0);
    EXPECT_TRUE(list.empty());
}

TEST(SystemRegistry, CreateReportsWhatTheFactoryDid) {
    Forget({"RegNothing", "RegTwo", "RegOnce"});
    ASSERT_TRUE(SystemRegistry::Register("RegNothing", kPhaseInput, [](SystemCreation& c) { c.Add(nullptr); }));
    ASSERT_TRUE(SystemRegistry::Register("RegTwo", kPhaseInput, [](SystemCreation& c) {
        c.Add(new Probe<kAlpha>());
        c.Add(std::make_unique<Probe<kBeta>>());
        EXPECT_EQ(c.added, 2u);
    }));
    // A factory that avoids a second instance, as the renderer factories do.
    ASSERT_TRUE(SystemRegistry::Register("RegOnce", kPhaseInput, [](SystemCreation& c) {
        if (FindSystem(*c.target, kGamma) == nullptr) c.Add(new Probe<kGamma>());
    }));
    SystemList list;
    list.emplace_back(new Probe<kGamma>());
    EXPECT_EQ(SystemRegistry::Create("RegNothing", kPhaseInput, list), 2);
    EXPECT_EQ(SystemRegistry::Create("RegTwo", kPhaseInput, list), 1);
    EXPECT_EQ(SystemRegistry::Create("RegOnce", kPhaseInput, list), 2);
    EXPECT_EQ(SystemRegistry::Create("regtwo", kPhaseInput, list), 0);  // names are case-sensitive
    EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"RegGamma", "RegAlpha", "RegBeta"}));
}

TEST(SystemRegistry, FactoryMayRegisterWhileRunning) {
    Forget({"RegGrow"});
    for (int i = 0; i < 200; ++i) Forget({"RegGrown" + std::to_string(i)});
    // Registering from inside a factory may rehash the map that holds the running factory.
    ASSERT_TRUE(SystemRegistry::Register("RegGrow", kPhaseUpdate, [](SystemCreation& c) {
        for (int i = 0; i < 200; ++i)
            SystemRegistry::Register("RegGrown" + std::to_string(i), kPhaseUpdate, MakeSystemFactory<Probe<kBeta>>());
        c.Add(new Probe<kAlpha>());
    }));
    SystemList list;
    EXPECT_EQ(SystemRegistry::Create("RegGrow", kPhaseUpdate, list), 1);
    EXPECT_EQ(SystemRegistry::Create("RegGrown199", kPhaseUpdate, list), 1);
    EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"RegAlpha", "RegBeta"}));
}

TEST(SystemRegistry, PhaseWords) {
    const std::pair<uint32_t, const char*> cases[] = {{0, "update"}, {1, "input"},     {2, "render"},
                                                      {3, "unknown"}, {255, "unknown"}, {0x102, "render"},
                                                      {0x100, "update"}};
    for (auto [phase, word] : cases) EXPECT_STREQ(SystemPhaseName(phase), word) << phase;
}

TEST(SystemRegistry, FindSystemTakesTheFirstMatch) {
    SystemList list;
    list.emplace_back(nullptr);
    list.emplace_back(new Probe<kAlpha>());
    list.emplace_back(new Probe<kBeta>());
    list.emplace_back(new Probe<kAlpha>());
    EXPECT_EQ(FindSystem(list, "RegAlpha"), std::next(list.begin())->get());
    EXPECT_EQ(FindSystem(list, "RegBeta"), std::next(list.begin(), 2)->get());
    EXPECT_EQ(FindSystem(list, "RegAlph"), nullptr);
    EXPECT_EQ(FindSystem(list, nullptr), nullptr);
}

TEST(SystemRegistry, ListedNamesAreCreatedInOrder) {
    Forget({"RegListA", "RegListB", "RegListC"});
    ASSERT_TRUE(SystemRegistry::Register("RegListA", kPhaseUpdate, MakeSystemFactory<Probe<kAlpha>>()));
    ASSERT_TRUE(SystemRegistry::Register("RegListB", kPhaseUpdate, MakeSystemFactory<Probe<kBeta>>()));
    ASSERT_TRUE(SystemRegistry::Register("RegListC", kPhaseRender, MakeSystemFactory<Probe<kGamma>>()));
    // A scene's update block, as written: an unknown name, a name registered only for
    // another phase and an item with a stray blank are reported and skipped.
    const std::vector<std::string> block = {"RegListB", "RegMissing", "RegListA", "RegListC", " RegListA", "RegListB"};
    SystemList update;
    std::vector<uint8_t> results;
    std::string err = CaptureWarnings([&] {
        for (const std::string& name : block) results.push_back(CreateListedSystem(name, kPhaseUpdate, update));
    });
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(NamesOf(update), (std::vector<std::string>{"RegBeta", "RegAlpha", "RegBeta"}));
    for (const char* missing : {"RegMissing", "RegListC", " RegListA"})
        EXPECT_TRUE(HasWarn(err, std::string("Scene lists '") + missing +
                                     "' in its update: block, but no system is registered under that name in this "
                                     "build. Ignoring."))
            << err;
    EXPECT_FALSE(HasWarn(err, "Scene lists 'RegListA' in its update: block, but no system is registered under that "
                              "name in this build. Ignoring."));

    // The list owns its members: lifecycle calls in list order, deletion through the base.
    Journal().clear();
    for (auto& s : update) s->Start();
    for (auto& s : update)
        if (s->enabled) s->Tick();
    update.front()->enabled = false;
    for (auto& s : update)
        if (s->enabled) s->Tick();
    for (auto& s : update) s->OnSceneTeardown();
    update.clear();
    EXPECT_EQ(Journal(), (std::vector<std::string>{"start RegBeta", "start RegAlpha", "start RegBeta", "tick RegBeta",
                                                   "tick RegAlpha", "tick RegBeta", "tick RegAlpha", "tick RegBeta",
                                                   "teardown RegBeta", "teardown RegAlpha", "teardown RegBeta",
                                                   "delete RegBeta", "delete RegAlpha", "delete RegBeta"}));
}

TEST(SystemRegistry, DefaultsOfTheInterface) {
    struct Bare : ISystem {
        void Tick() override {}
        const char* GetName() const override { return "Bare"; }
    } bare;
    EXPECT_TRUE(bare.enabled);
    EXPECT_FALSE(bare.IsUiSystem());
    bare.Start();
    bare.Stop();
    bare.OnSceneTeardown();
}
