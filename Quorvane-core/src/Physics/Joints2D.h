#pragma once
// Joints between two bodies: a distance joint holds them at a rest length, a rope lets
// them come closer but never further, a spring pulls them towards the rest length. The
// gather turns the carriers' jnt_* rows into joint rows every substep; the solver runs them
// around the contact solve, one joint per kernel call so each joint's own impulse can be
// measured and compared with its break impulse; a broken joint loses its columns at the
// end of the frame. Main thread.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Oskeldar::Quorvane {

class Gather2D;
struct BodyScratch2D;
struct Physics2DConfiguration;

enum JointKind2D : uint8_t { kJointDistance = 0, kJointRope = 1, kJointSpring = 2 };

struct JointRow2D {
    uint32_t bodyA = 0;
    uint32_t bodyB = 0;
    uint8_t kind = 0;
    float restLength = 0;
    float stiffness = 0;
    float damping = 0;
    float breakImpulse = 0;  // 0 or less never breaks
    uint64_t entity = 0;
    uint64_t partner = 0;
};

struct JointGatherStats2D {
    uint32_t tablesWithJoints = 0;
    uint32_t jointRowsSeen = 0;
    uint32_t jointsGathered = 0;
    // By reason: 0 carrier without a body, 1 partner 0, 2 partner despawned, 3 partner
    // without a body, 4 both ends one body, 5 list full, 6 half-detached table, 7 disabled end.
    uint32_t notSolved[8] = {};
};

class Joints2D {
public:
    bool Reserve(uint32_t capacity);
    JointGatherStats2D Gather(const Gather2D& bodies);
    void WhyNotSolved(uint64_t entity, uint64_t partner, uint32_t code);

    std::vector<JointRow2D> rows;
    uint32_t capacity = 0;
    std::vector<std::string> jointTables;
    uint64_t tablesCatalogue = 0;
    bool tablesListed = false;
    JointGatherStats2D stats;
    std::unordered_set<uint64_t> warnedEntities;
    bool overflowWarned = false;
    bool halfDetachedWarned = false;
};

// The six joint-solve statistics the world copies into its report.
struct JointSolveStats2D {
    uint32_t distanceSolved = 0;
    uint32_t ropeSolved = 0;
    uint32_t springsApplied = 0;
    uint32_t iterations = 0;
    uint32_t brokenCount = 0;
    uint8_t anySolved = 0;
};

class JointSolver2D {
public:
    bool Reserve(uint32_t capacity);
    void PrepareAxes(const BodyScratch2D& bodies, const Joints2D& joints);
    void ApplySprings(BodyScratch2D& bodies, const Joints2D& joints, float dt);
    void SolveDistanceAndRope(BodyScratch2D& bodies, const Joints2D& joints, uint32_t iterations,
                              const Physics2DConfiguration& config, float dt);
    void CollectBroken(const Joints2D& joints);
    JointSolveStats2D Stats() const {
        return {distanceSolved, ropeSolved, springsApplied, iterations, brokenCount, anySolved};
    }

    std::vector<float> impulse;
    std::vector<float> axisX, axisY;
    std::vector<uint64_t> broken;  // carriers of joints that broke this frame, each once
    uint32_t distanceSolved = 0;
    uint32_t ropeSolved = 0;
    uint32_t springsApplied = 0;
    uint32_t iterations = 0;
    uint32_t brokenCount = 0;
    uint8_t anySolved = 0;
    uint32_t capacity = 0;

private:
    uint32_t Rows(const Joints2D& joints) const;
    void Measure(const BodyScratch2D& bodies, const JointRow2D& row, uint32_t k, float vax, float vay, float vbx,
                 float vby);
};

// Removes the joint columns of each listed carrier in the reverse of the attach order;
// the number of joints detached whole.
uint32_t DetachJoints2D(const std::vector<uint64_t>& ids);
bool EntityCarriesJointColumns(uint64_t entity);
bool ColumnStillPresent(uint64_t entity, const char* column);

}  // namespace Oskeldar::Quorvane
