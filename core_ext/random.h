// The script VM's random numbers: an MT19937 generator (reference seeding, 32-bit output with the
// standard tempering, closed-interval real output) behind `Random`, `Kernel#rand`/`srand` and
// `Array#shuffle`/`shuffle!`/`sample`. Registered while the VM opens, before the framework runs,
// after the bundled random gem's definitions were removed. Thread that owns the VM; no cvars.
#pragma once

#include <cstdint>

struct mrb_state;

constexpr int32_t MT_WORDS = 624;                  // MT19937 state size
constexpr int32_t MT_UNSEEDED = MT_WORDS + 1;      // mti of a state that was never seeded
constexpr uint32_t MT_DEFAULT_SEED = 5489;         // reference default seed

// The data record of one `Random` instance.
struct MtState {
    uint32_t mt[MT_WORDS];                         // state vector
    int32_t mti;                                   // next word; MT_WORDS regenerates, MT_UNSEEDED never seeded
    union {
        uint32_t i;
        double f;
    } gen;                                         // last value produced
    int64_t seed;                                  // seed last used
    bool has_seed;                                 // seed holds a seed
};

void mt_state_reset(MtState* state);                                 // fresh, never-seeded state
void mt_init_genrand(MtState* state, uint32_t seed);                 // reference seeding
uint32_t mt_genrand_int32(MtState* state);                           // next tempered 32-bit output
double mt_genrand_real1(MtState* state);                             // next output in [0, 1], both ends reachable
int64_t random_seed_state(MtState* state, const int64_t* seed);      // seeds (clock + one draw when seed is NULL); the seed used

void random_gem_remove(mrb_state* mrb);    // drops the bundled gem's Random, rand, srand, shuffle, shuffle!, sample
void random_register(mrb_state* mrb);      // defines Random, Random::DEFAULT, Kernel#rand/srand, Array#shuffle/shuffle!/sample
