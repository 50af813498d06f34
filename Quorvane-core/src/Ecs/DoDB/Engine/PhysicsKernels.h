#pragma once
// Kernels of the 2D physics step over plain per-body float columns: inverse mass and
// inverse inertia from collider shapes, box-pair separations along the face axes, the
// narrowphase that turns broadphase pairs into contact records, the per-contact
// preparation terms of the per-entity solver, contact islands for sleeping, and the
// distance, rope and spring joints.
//
// The column kernels take eight rows per AVX2 step (never sixteen) and compute the rows
// left over in a zero-filled block of eight, so every row gets the bits of the one-row
// form whichever path ran. Without the AVX2 flag of DoDB (g_dodb_cpu) they run that
// one-row form. No call keeps state or allocates; calls on disjoint outputs may run on
// any threads at once.
#include <cstdint>

extern "C" {

struct BroadphasePair2D {
    uint32_t bodyA;
    uint32_t bodyB;
};

// 36 bytes. The normal is a unit vector from body B toward body A; depth >= 0.
struct PhysicsContact2D {
    uint32_t bodyA;
    uint32_t bodyB;
    float normal[3];
    float point[3];
    float depth;
};
static_assert(sizeof(PhysicsContact2D) == 36, "contact record layout");

struct SphereColumns {
    const float* x;
    const float* y;
    const float* z;
    const float* radius;
};

// The box's x axis is (cos, sin), its y axis (-sin, cos); hx, hy are half extents.
struct BoxColumns2D {
    const float* x;
    const float* y;
    const float* hx;
    const float* hy;
    const float* cos;
    const float* sin;
};

// Rotation quaternion with the scalar first.
struct BoxColumns3D {
    const float* cx;
    const float* cy;
    const float* cz;
    const float* hx;
    const float* hy;
    const float* hz;
    const float* qw;
    const float* qx;
    const float* qy;
    const float* qz;
};

struct Vec3Columns {
    float* x;
    float* y;
    float* z;
};

// The body columns the preparation kernels read, indexed by the contacts' gather indices.
struct dodb_contact_context {
    const PhysicsContact2D* contacts;
    const float* position[3];
    const float* velocity[3];
    const float* angular[3];
};

struct JointLink {
    uint32_t bodyA;
    uint32_t bodyB;
    float rest;
};
struct JointSpring {
    uint32_t bodyA;
    uint32_t bodyB;
    float rest;
    float stiffness;
    float damping;
};

struct IslandRecord {
    uint32_t firstContact;  // slot in the contact list
    uint32_t contactCount;
    uint32_t firstBody;     // lowest-numbered member
    uint32_t bodyCount;
};

// ---------------------------------------------------------------------------------------
// Column kernels. Rows whose inputs fail the shape test get 0 (an immovable body); a NaN
// input gives NaN unless another input fails the test.

// 1 / (density * (pi * (r*r))); 0 when density <= 0 or r <= 0.
void dodb_inv_mass_circle(const float* density, const float* r, uint32_t count, float* out);
// 1 / (density * ((4*w)*h)); 0 when density, w or h <= 0.
void dodb_inv_mass_box(const float* density, const float* w, const float* h, uint32_t count, float* out);
// 1 / (density * ((pi*(r*r)) + ((4*r)*h))); 0 when density <= 0, r <= 0 or h < 0.
void dodb_inv_mass_capsule(const float* density, const float* r, const float* h, uint32_t count, float* out);

// 2 / (m * (r*r)); 3 / (m * (hx*hx + hy*hy)); A / (m * J) for the capsule.
void dodb_kernel_inv_inertia_circle(const float* m, const float* r, uint32_t count, float* out);
void dodb_kernel_inv_inertia_box(const float* m, const float* hx, const float* hy, uint32_t count, float* out);
void dodb_kernel_inv_inertia_capsule(const float* m, const float* r, const float* h, uint32_t count, float* out);

// Entry points of the physics gather: 0 for a count of 0, -9 for a null array, else 0.
int64_t dodb_inv_inertia_box(const float* m, const float* hx, const float* hy, uint32_t count, float* out);
int64_t dodb_inv_inertia_disc(const float* m, const float* r, uint32_t count, float* out);
int64_t dodb_inv_inertia_circle(const float* m, const float* r, uint32_t count, float* out);

// Four floats per pair: separation along A's x axis, A's y axis, B's x axis, B's y axis,
// each |d.u| - (rA + rB). Eight pairs per AVX2 step, the rest one at a time.
void dodb_kernel_box_pair_separation(const BroadphasePair2D* pairs, uint32_t count, const float* x,
                                     const float* y, const float* hx, const float* hy, const float* c,
                                     const float* s, float* out);
void dodb_kernel_box_separations_2d(const BroadphasePair2D* pairs, uint32_t count, const BoxColumns2D* boxes,
                                    float* out);
// The one-pair-at-a-time form, the model of the vector kernel.
void dodb_box_separations_2d(const BroadphasePair2D* pairs, uint32_t count, const BoxColumns2D* boxes, float* out);

// 96 bytes out: rA, rB, rA x n, rB x n (each x, y, z, 0), then vn, |rA x n|^2,
// |rB x n|^2 and five zeros.
void dodb_kernel_contact_prepare(const dodb_contact_context* ctx, uint32_t contact, float* out);
// 64 bytes out: t, rA x t, rB x t (each x, y, z, 0), |vt|, |rA x t|^2, |rB x t|^2, 1.0;
// all zero when the tangential velocity is too small. rArB: the first 32 bytes of the
// preparation output.
void dodb_kernel_contact_tangent(const dodb_contact_context* ctx, uint32_t contact, const float* rArB, float* out);
// The 3D solver's per-contact geometry: the scalar forms (the two kernels above) and
// their AVX2 forms, which give the same bits.
void dodb_solver_contact_geometry_3d(const dodb_contact_context* ctx, uint32_t contact, float* out);
void dodb_solver_friction_axis_3d(const dodb_contact_context* ctx, uint32_t contact, const float* rArB, float* out);
void dodb_kernel_contact_geometry_3d(const dodb_contact_context* ctx, uint32_t contact, float* out);
void dodb_kernel_friction_axis_3d(const dodb_contact_context* ctx, uint32_t contact, const float* rArB, float* out);

// ---------------------------------------------------------------------------------------
// Narrowphase. 0, or -9: a null out count writes nothing; otherwise *outCount is zeroed
// first, a pair count of 0 returns 0, and null pairs, columns or contacts return -9. The
// out count is the number of contacts made, which may exceed the capacity (only the
// first `capacity` are written). At most two contacts a pair, in pair order.
int64_t dodb_contacts_sphere_sphere(const BroadphasePair2D* pairs, uint32_t pairCount, const SphereColumns* spheres,
                                    PhysicsContact2D* contacts, uint32_t capacity, uint32_t* outCount);
int64_t dodb_contacts_box_box_2d(const BroadphasePair2D* pairs, uint32_t pairCount, const BoxColumns2D* boxes,
                                 PhysicsContact2D* contacts, uint32_t capacity, uint32_t* outCount);
// bodyA is the sphere, bodyB the box.
int64_t dodb_contacts_sphere_box(const BroadphasePair2D* pairs, uint32_t pairCount, const SphereColumns* spheres,
                                 const BoxColumns3D* boxes, PhysicsContact2D* contacts, uint32_t capacity,
                                 uint32_t* outCount);

// ---------------------------------------------------------------------------------------
// Contact islands in one caller buffer: header {k, m}, k IslandRecord, m contact numbers
// grouped by island, then scratch. A body is dynamic when its inverse mass or inverse
// inertia is non-zero (NaN counts; a null column counts as 1).
uint64_t dodb_islands_bytes(uint32_t contacts, uint32_t bodies);
// 0; -9 null buffer, null contacts with a count, or a body >= bodies; -10 short buffer.
int64_t dodb_islands_build(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                           const float* invInertia, uint32_t bodies, void* buffer, uint64_t bytes);
// 0; -9 null pointers; -20 island >= k.
int64_t dodb_islands_get(const void* buffer, uint32_t island, IslandRecord* out);
// m after copying the whole contact list; -9 null pointers; -10 capacity < m.
int64_t dodb_islands_constraints(const void* buffer, uint32_t* out, uint32_t capacity);

// ---------------------------------------------------------------------------------------
// Joints, as impulses on the velocities of the bodies' centres. 0; a count of 0 returns
// 0 before any check; -9 for a null joint array, inverse-mass column, column record or
// column.
int64_t dodb_joint_distance(const JointLink* joints, uint32_t count, const float* invMass,
                            const Vec3Columns* position, const Vec3Columns* velocity, float dt, uint32_t iterations,
                            float beta);
int64_t dodb_joint_rope(const JointLink* joints, uint32_t count, const float* invMass, const Vec3Columns* position,
                        const Vec3Columns* velocity, float dt, uint32_t iterations, float beta);
int64_t dodb_joint_spring(const JointSpring* joints, uint32_t count, const float* invMass,
                          const Vec3Columns* position, const Vec3Columns* velocity, float dt);

// ---------------------------------------------------------------------------------------
// Contact solver over per-body columns (indexed by the contacts' body numbers), with the
// accumulated impulses in caller arrays indexed by contact: lambdaN (1 float), lambdaT
// (3 floats: x, y, z) and lambdaB (1 float) per contact. A block is one contact or two
// consecutive contacts of the same pair. All return 0, or -9 with every array untouched.
//
// The planar solver with split impulses: position correction goes into the three split
// buffers {x, y, angular} (pseudo-velocities the caller integrates and clears), never into
// the real velocities. continuation 1 neither clears lambdaB nor warm-starts.
int64_t dodb_solver_iterate_block_per_entity_2d_split(const PhysicsContact2D* contacts, uint32_t count,
                                                      const float* invMass, const float* invInertia,
                                                      const Vec3Columns* position, const Vec3Columns* velocity,
                                                      const Vec3Columns* angular, float* const* split, float dt,
                                                      uint32_t iterations, float beta, float slop, float margin,
                                                      const float* friction, float* lambdaN, float* lambdaT,
                                                      float* lambdaB, uint32_t continuation);
// The 3D form: no split buffers and no continuation; the bias goes into the real
// velocities, and its friction is bounded by lambdaN + lambdaB.
int64_t dodb_solver_iterate_block_per_entity(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                             const float* invInertia, const Vec3Columns* position,
                                             const Vec3Columns* velocity, const Vec3Columns* angular, float dt,
                                             uint32_t iterations, float beta, float slop, const float* friction,
                                             float* lambdaN, float* lambdaT, float* lambdaB);
// One restitution pass; the per-entity form refuses a null restitution column.
int64_t dodb_solver_restitution(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                const float* invInertia, const Vec3Columns* position, const Vec3Columns* velocity,
                                const Vec3Columns* angular, const float* restitution, float fixedRestitution,
                                float threshold);
int64_t dodb_solver_restitution_per_entity(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                           const float* invInertia, const Vec3Columns* position,
                                           const Vec3Columns* velocity, const Vec3Columns* angular,
                                           const float* restitution, float threshold);

// ---------------------------------------------------------------------------------------
// Batch plan of the eight-lane block solver: block records (live blocks from the front,
// blocks between two immovable bodies from the back), the solve order with dependency
// levels per chunk of 1024 blocks, and groups of batch records in which no body appears
// twice among the lanes of one step. The buffer comes from the calling thread's scratch
// slot and goes back there on release.

struct SolverBlockRecord {
    uint32_t firstContact;
    uint32_t bodyA;
    uint32_t bodyB;
    uint32_t word;  // size (1 or 2) | level << 2 | 0x40000000 when deep
};
struct SolverBatchGroup {
    uint32_t kind;            // contacts per block
    uint32_t steps;
    uint32_t recordsPerStep;  // 1 or 2
    uint32_t stride;          // kind * 416 + 256 bytes
    uint32_t zero[4];
};
// The head of a batch record; the kernels' scratch follows up to the stride. Lanes without
// a block repeat lane 0; bit 31 of lane 0's firstContact in a step's first record marks a
// step with a deep block.
struct SolverBatchRecord {
    uint32_t bodyA[8];
    uint32_t bodyB[8];
    uint32_t firstContact[8];
};

struct dodb_solver_state {
    const PhysicsContact2D* contacts;
    uint32_t count;
    const float* invMass;
    const float* invInertia;
};

struct dodb_solver_plan {
    void* buffer;
    SolverBlockRecord* blocks;  // live at [0, liveBlocks), static at the back of `count` slots
    const uint32_t* order;      // liveBlocks block numbers in solve order
    uint32_t liveBlocks;
    uint32_t staticBlocks;
    uint32_t bodies;
    uint32_t groups;
    unsigned char* batches;     // first SolverBatchGroup; records follow each group header
};

// 1 when built, 0 when not (the caller then solves without the plan).
int32_t dodb_solver_plan_build(const dodb_solver_state* state, float skipDepth, dodb_solver_plan* plan);
void dodb_solver_plan_release(dodb_solver_plan* plan);

// ---------------------------------------------------------------------------------------
// The eight-lane block kernels of the split solver's vector path, over a built plan. A
// batch record holds, after its 96-byte head, eight lanes each of inverse mass A and B,
// inverse inertia A and B and friction, then per point: rA.x, rA.y, rB.x, rB.y, n.x, n.y,
// bias, deep mask, normal, bias and tangent (x, y, z) accumulators. A step's blocks name
// distinct bodies, so a step's velocities are gathered, updated and scattered together;
// steps run in plan order. Mode 0: velocity pass; 1: bias pass on the real velocities;
// 2: split bias pass on the split columns (normal impulses only). In modes 1 and 2 only
// steps carrying the deep mark, and in them only lanes with a deep contact, take part.
struct dodb_block_solver_context {
    const PhysicsContact2D* contacts;
    const float* invMass;
    const float* invInertia;
    const float* friction;
    const float* px;
    const float* py;
    float* vx;
    float* vy;
    float* w;
    float* lambdaN;
    float* lambdaB;
    float* lambdaT;            // three per contact
    unsigned char* batches;    // the plan's batch area
    uint64_t groups;
    float bias;                // (1 / dt) * -beta, 0 when dt <= 0
    float slop;
    uint32_t mode;
    float* split[3];           // x, y, angular; may be null outside mode 2
    float skipDepth;           // depth beyond which a contact takes part in bias passes
};
void dodb_kernel_block_prepare_warm_2d(dodb_block_solver_context* ctx);
void dodb_kernel_block_prepare_2d(dodb_block_solver_context* ctx);
void dodb_kernel_block_load_bias_2d(dodb_block_solver_context* ctx);
void dodb_kernel_block_iterate_2d(dodb_block_solver_context* ctx);
void dodb_kernel_block_finish_2d(dodb_block_solver_context* ctx);

// One per-contact pass over a list of contacts in 3D, without tangent accumulators.
struct dodb_solver_list_context {
    const PhysicsContact2D* contacts;
    const uint32_t* list;
    const float* invMass;
    const float* invInertia;   // one isotropic value per body
    const float* position[3];
    float* velocity[3];
    float* angular[3];
    float* lambdaN;
    uint32_t length;
    float bias;
    float slop;
    float friction;            // used when the column is null
    const float* frictionColumn;
};
void dodb_kernel_solver_iterate_list(dodb_solver_list_context* ctx);

}  // extern "C"
