/*
 * Computes MD5 of up to 16 streams at once by running each compression step on vectors whose lane
 * i carries stream i. Lanes() picks 16, 8 or 0 lanes once from the processor. Update loads every
 * lane's next 64-byte block, transposes the words in registers so that vector j holds word j of
 * all lanes, and compresses. Finish then completes one lane alone with the scalar Compress over
 * its tail and padding. Chaining words sit word-major in state_ and byte counts in bytes_, both
 * per lane.
 */
#include "support/md5_lanes.h"

#include <cstring>

namespace {

// One step's arithmetic is written once for a single digest (uint32_t) and for vectors of 8 or
// 16 digests (the compiler's vector types, built for the vector unit the processor has).
typedef uint32_t TVec8 __attribute__((vector_size(32)));
typedef uint32_t TVec16 __attribute__((vector_size(64)));
typedef int32_t TMask8 __attribute__((vector_size(32)));
typedef int32_t TMask16 __attribute__((vector_size(64)));

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Each step's shift is between 4 and 23, so 32 - n never reaches the word width; on the vector
// types the shifts act per lane.
#define BW_MD5_ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
// Picks c where b has a 1 bit and d elsewhere, written without a NOT; G makes the same choice
// between b and c by the bits of d.
#define BW_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define BW_MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define BW_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define BW_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define BW_MD5_STEP(f, a, b, c, d, w, k, s) \
  a += f(b, c, d) + (w) + (k);              \
  a = BW_MD5_ROTL(a, s);                    \
  a += b

// The 64 steps of RFC 1321 over one block whose 16 words are m[0..15].
template <typename V>
__attribute__((always_inline)) inline void Compress(V* state, const V* m) {
  V a = state[0], b = state[1], c = state[2], d = state[3];
  BW_MD5_STEP(BW_MD5_F, a, b, c, d, m[0], 0xd76aa478u, 7);
  BW_MD5_STEP(BW_MD5_F, d, a, b, c, m[1], 0xe8c7b756u, 12);
  BW_MD5_STEP(BW_MD5_F, c, d, a, b, m[2], 0x242070dbu, 17);
  BW_MD5_STEP(BW_MD5_F, b, c, d, a, m[3], 0xc1bdceeeu, 22);
  BW_MD5_STEP(BW_MD5_F, a, b, c, d, m[4], 0xf57c0fafu, 7);
  BW_MD5_STEP(BW_MD5_F, d, a, b, c, m[5], 0x4787c62au, 12);
  BW_MD5_STEP(BW_MD5_F, c, d, a, b, m[6], 0xa8304613u, 17);
  BW_MD5_STEP(BW_MD5_F, b, c, d, a, m[7], 0xfd469501u, 22);
  BW_MD5_STEP(BW_MD5_F, a, b, c, d, m[8], 0x698098d8u, 7);
  BW_MD5_STEP(BW_MD5_F, d, a, b, c, m[9], 0x8b44f7afu, 12);
  BW_MD5_STEP(BW_MD5_F, c, d, a, b, m[10], 0xffff5bb1u, 17);
  BW_MD5_STEP(BW_MD5_F, b, c, d, a, m[11], 0x895cd7beu, 22);
  BW_MD5_STEP(BW_MD5_F, a, b, c, d, m[12], 0x6b901122u, 7);
  BW_MD5_STEP(BW_MD5_F, d, a, b, c, m[13], 0xfd987193u, 12);
  BW_MD5_STEP(BW_MD5_F, c, d, a, b, m[14], 0xa679438eu, 17);
  BW_MD5_STEP(BW_MD5_F, b, c, d, a, m[15], 0x49b40821u, 22);

  BW_MD5_STEP(BW_MD5_G, a, b, c, d, m[1], 0xf61e2562u, 5);
  BW_MD5_STEP(BW_MD5_G, d, a, b, c, m[6], 0xc040b340u, 9);
  BW_MD5_STEP(BW_MD5_G, c, d, a, b, m[11], 0x265e5a51u, 14);
  BW_MD5_STEP(BW_MD5_G, b, c, d, a, m[0], 0xe9b6c7aau, 20);
  BW_MD5_STEP(BW_MD5_G, a, b, c, d, m[5], 0xd62f105du, 5);
  BW_MD5_STEP(BW_MD5_G, d, a, b, c, m[10], 0x02441453u, 9);
  BW_MD5_STEP(BW_MD5_G, c, d, a, b, m[15], 0xd8a1e681u, 14);
  BW_MD5_STEP(BW_MD5_G, b, c, d, a, m[4], 0xe7d3fbc8u, 20);
  BW_MD5_STEP(BW_MD5_G, a, b, c, d, m[9], 0x21e1cde6u, 5);
  BW_MD5_STEP(BW_MD5_G, d, a, b, c, m[14], 0xc33707d6u, 9);
  BW_MD5_STEP(BW_MD5_G, c, d, a, b, m[3], 0xf4d50d87u, 14);
  BW_MD5_STEP(BW_MD5_G, b, c, d, a, m[8], 0x455a14edu, 20);
  BW_MD5_STEP(BW_MD5_G, a, b, c, d, m[13], 0xa9e3e905u, 5);
  BW_MD5_STEP(BW_MD5_G, d, a, b, c, m[2], 0xfcefa3f8u, 9);
  BW_MD5_STEP(BW_MD5_G, c, d, a, b, m[7], 0x676f02d9u, 14);
  BW_MD5_STEP(BW_MD5_G, b, c, d, a, m[12], 0x8d2a4c8au, 20);

  BW_MD5_STEP(BW_MD5_H, a, b, c, d, m[5], 0xfffa3942u, 4);
  BW_MD5_STEP(BW_MD5_H, d, a, b, c, m[8], 0x8771f681u, 11);
  BW_MD5_STEP(BW_MD5_H, c, d, a, b, m[11], 0x6d9d6122u, 16);
  BW_MD5_STEP(BW_MD5_H, b, c, d, a, m[14], 0xfde5380cu, 23);
  BW_MD5_STEP(BW_MD5_H, a, b, c, d, m[1], 0xa4beea44u, 4);
  BW_MD5_STEP(BW_MD5_H, d, a, b, c, m[4], 0x4bdecfa9u, 11);
  BW_MD5_STEP(BW_MD5_H, c, d, a, b, m[7], 0xf6bb4b60u, 16);
  BW_MD5_STEP(BW_MD5_H, b, c, d, a, m[10], 0xbebfbc70u, 23);
  BW_MD5_STEP(BW_MD5_H, a, b, c, d, m[13], 0x289b7ec6u, 4);
  BW_MD5_STEP(BW_MD5_H, d, a, b, c, m[0], 0xeaa127fau, 11);
  BW_MD5_STEP(BW_MD5_H, c, d, a, b, m[3], 0xd4ef3085u, 16);
  BW_MD5_STEP(BW_MD5_H, b, c, d, a, m[6], 0x04881d05u, 23);
  BW_MD5_STEP(BW_MD5_H, a, b, c, d, m[9], 0xd9d4d039u, 4);
  BW_MD5_STEP(BW_MD5_H, d, a, b, c, m[12], 0xe6db99e5u, 11);
  BW_MD5_STEP(BW_MD5_H, c, d, a, b, m[15], 0x1fa27cf8u, 16);
  BW_MD5_STEP(BW_MD5_H, b, c, d, a, m[2], 0xc4ac5665u, 23);

  BW_MD5_STEP(BW_MD5_I, a, b, c, d, m[0], 0xf4292244u, 6);
  BW_MD5_STEP(BW_MD5_I, d, a, b, c, m[7], 0x432aff97u, 10);
  BW_MD5_STEP(BW_MD5_I, c, d, a, b, m[14], 0xab9423a7u, 15);
  BW_MD5_STEP(BW_MD5_I, b, c, d, a, m[5], 0xfc93a039u, 21);
  BW_MD5_STEP(BW_MD5_I, a, b, c, d, m[12], 0x655b59c3u, 6);
  BW_MD5_STEP(BW_MD5_I, d, a, b, c, m[3], 0x8f0ccc92u, 10);
  BW_MD5_STEP(BW_MD5_I, c, d, a, b, m[10], 0xffeff47du, 15);
  BW_MD5_STEP(BW_MD5_I, b, c, d, a, m[1], 0x85845dd1u, 21);
  BW_MD5_STEP(BW_MD5_I, a, b, c, d, m[8], 0x6fa87e4fu, 6);
  BW_MD5_STEP(BW_MD5_I, d, a, b, c, m[15], 0xfe2ce6e0u, 10);
  BW_MD5_STEP(BW_MD5_I, c, d, a, b, m[6], 0xa3014314u, 15);
  BW_MD5_STEP(BW_MD5_I, b, c, d, a, m[13], 0x4e0811a1u, 21);
  BW_MD5_STEP(BW_MD5_I, a, b, c, d, m[4], 0xf7537e82u, 6);
  BW_MD5_STEP(BW_MD5_I, d, a, b, c, m[11], 0xbd3af235u, 10);
  BW_MD5_STEP(BW_MD5_I, c, d, a, b, m[2], 0x2ad7d2bbu, 15);
  BW_MD5_STEP(BW_MD5_I, b, c, d, a, m[9], 0xeb86d391u, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The message words are little-endian; a processor of the other order gets no lanes.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Little-endian whatever the host's order: bytes 01 02 03 04 give 0x04030201.
uint32_t LoadWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CompressOne(uint32_t* state, const unsigned char* block) {
  uint32_t m[16];
  for (int j = 0; j < 16; ++j) m[j] = LoadWord(block + 4 * j);
  Compress(state, m);
}

// An idle lane digests zeros that nobody reads.
alignas(64) const unsigned char kIdle[TMD5Lanes::kBlock] = {};

// Masks of the transposition below: at step h, two rows a and b swap their off-diagonal
// halves of each 2h-wide block (element e of the low result is a[e] when bit h of e is clear,
// else b[e - h]; the high result takes a[e + h] or b[e]). After the steps h = L/2 .. 1 the rows
// are the columns.
template <typename M, size_t L>
struct TTransposeMasks {
  M Low[5];
  M High[5];
  TTransposeMasks() {
    int step = 0;
    for (size_t h = L / 2; h >= 1; h /= 2, ++step) {
      for (size_t e = 0; e < L; ++e) {
        // Indices at or above L pick from the second shuffle operand. For L = 8 and h = 4, e = 5
        // has bit 4 set, so Low gets 8 + 5 - 4 = 9, which is b[1], and High gets 13, which is
        // b[5]; e = 1 gives Low a[1] and High index 5, a[5].
        Low[step][e] = static_cast<int>((e & h) ? L + e - h : e);
        High[step][e] = static_cast<int>((e & h) ? L + e : e + h);
      }
    }
  }
};

// Loads the chaining words from the first L columns of state, keeps them in vectors across all the
// blocks, and stores them back once at the end.
template <typename V, typename M, size_t L>
__attribute__((always_inline)) inline void UpdateLanes(uint32_t (*state)[TMD5Lanes::kMaxLanes],
                                                       const unsigned char* const* data,
                                                       size_t blocks) {
  static const TTransposeMasks<M, L> masks;
  V s[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&s[k], state[k], sizeof(V));
  const unsigned char* from[L];
  // A null lane reads the all-zero kIdle instead, and at below keeps its offset at the block
  // start, so every iteration rereads that one block.
  for (size_t lane = 0; lane < L; ++lane) from[lane] = data[lane] ? data[lane] : kIdle;
  for (size_t block = 0; block < blocks; ++block) {
    // Word j of every lane side by side: the vector's view of the 16 message words. Each lane's
    // block is loaded as rows of L words, which are then transposed in registers.
    V m[16];
    // With L = 16 one part loads all 16 words of each lane's block as one row; with L = 8 two
    // parts load 8 words each, so part 1 starts at byte 32 and fills m[8..15].
    for (size_t part = 0; part < 16 / L; ++part) {
      V* rows = m + part * L;
      for (size_t lane = 0; lane < L; ++lane) {
        const size_t at = (data[lane] ? block * TMD5Lanes::kBlock : 0) + part * L * 4;
        std::memcpy(&rows[lane], from[lane] + at, sizeof(V));
      }
      int step = 0;
      // Halving h from L/2 to 1 pairs rows i and i + h and swaps their off-diagonal halves, so
      // after log2(L) steps rows[j] holds word part * L + j of every lane, in lane order.
      for (size_t h = L / 2; h >= 1; h /= 2, ++step) {
        for (size_t i = 0; i < L; ++i) {
          if (i & h) continue;
          const V a = rows[i];
          const V b = rows[i + h];
          rows[i] = __builtin_shuffle(a, b, masks.Low[step]);
          rows[i + h] = __builtin_shuffle(a, b, masks.High[step]);
        }
      }
    }
    Compress(s, m);
  }
  for (int k = 0; k < 4; ++k) std::memcpy(state[k], &s[k], sizeof(V));
}

#if defined(__x86_64__) || defined(__i386__)
#define BW_MD5_LANES_X86 1
// Built for AVX-512F, so the inlined UpdateLanes uses 512-bit registers; it is reached only after
// DetectLanes has found that feature.
__attribute__((target("avx512f"))) void Update16(uint32_t (*state)[TMD5Lanes::kMaxLanes],
                                                 const unsigned char* const* data, size_t blocks) {
  UpdateLanes<TVec16, TMask16, 16>(state, data, blocks);
}

__attribute__((target("avx2"))) void Update8(uint32_t (*state)[TMD5Lanes::kMaxLanes],
                                             const unsigned char* const* data, size_t blocks) {
  UpdateLanes<TVec8, TMask8, 8>(state, data, blocks);
}
#endif

// Checks the widest unit first. Off x86, or on a big-endian host where the memcpy loads would give
// byte-swapped words, it answers 0. __builtin_cpu_init fills the feature data that
// __builtin_cpu_supports reads.
size_t DetectLanes() {
#ifdef BW_MD5_LANES_X86
  if (!kLittleEndian) return 0;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
#endif
  return 0;
}

}  // namespace

size_t TMD5Lanes::Lanes() {
  static const size_t lanes = DetectLanes();
  return lanes;
}

TMD5Lanes::TMD5Lanes() {
  for (size_t lane = 0; lane < kMaxLanes; ++lane) Start(lane);
}

void TMD5Lanes::Start(size_t lane) {
  for (int k = 0; k < 4; ++k) state_[k][lane] = kInit[k];
  bytes_[lane] = 0;
}

// Runs the vector kernel over all the lanes, then repairs those that got null: compressing kIdle
// overwrote their chaining words, so those are restored from kept. Only lanes with data add blocks
// * 64 to their byte count. With Lanes() = 0, neither branch of the dispatch runs.
void TMD5Lanes::Update(const unsigned char* const* data, size_t blocks) {
  const size_t lanes = Lanes();
  // A lane without data runs on zeros like the others; its own digest is put back after.
  uint32_t kept[kMaxLanes][4];
  for (size_t lane = 0; lane < lanes; ++lane) {
    if (!data[lane]) {
      for (int k = 0; k < 4; ++k) kept[lane][k] = state_[k][lane];
    }
  }
#ifdef BW_MD5_LANES_X86
  if (lanes == 16) {
    Update16(state_, data, blocks);
  } else if (lanes == 8) {
    Update8(state_, data, blocks);
  }
#endif
  for (size_t lane = 0; lane < lanes; ++lane) {
    if (data[lane]) {
      bytes_[lane] += blocks * kBlock;
    } else {
      for (int k = 0; k < 4; ++k) state_[k][lane] = kept[lane][k];
    }
  }
}

// Works without vectors: it copies the lane's chaining words, compresses the whole blocks still in
// rest, and pads the final 0 to 63 bytes. The 16 digest bytes are words A to D, each written
// little-endian. The Start at the end readies the lane for its next stream.
TMD5Digest TMD5Lanes::Finish(size_t lane, const unsigned char* rest, size_t count) {
  uint32_t state[4] = {state_[0][lane], state_[1][lane], state_[2][lane], state_[3][lane]};
  // Counted before rest is consumed: a lane that took 2 Update blocks and then gets count 10 has
  // (128 + 10) * 8 = 1104 bits.
  const uint64_t bits = (bytes_[lane] + count) * 8;
  for (; count >= kBlock; count -= kBlock, rest += kBlock) CompressOne(state, rest);
  // The padding: a 1 bit, zeros, and the length in bits, in one block or two.
  unsigned char tail[2 * kBlock] = {};
  if (count > 0) std::memcpy(tail, rest, count);
  tail[count] = 0x80;
  // The 0x80 byte and the 8-byte length must fit after the data. Count 55 needs 55 + 1 + 8 = 64
  // and fits in one block; count 56 needs 65, so it spills into a second block with the length in
  // bytes 120 to 127.
  const size_t end = count + 1 + 8 <= kBlock ? kBlock : 2 * kBlock;
  for (int i = 0; i < 8; ++i) tail[end - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  CompressOne(state, tail);
  if (end > kBlock) CompressOne(state, tail + kBlock);
  TMD5Digest digest{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) digest[4 * k + i] = static_cast<unsigned char>(state[k] >> (8 * i));
  }
  Start(lane);
  return digest;
}
