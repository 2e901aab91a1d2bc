#include "llm/MatrixKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace qm::llm::kernels {

namespace {

// Bias terms of a row need the sum of the inputs of each group; the AVX2 path also wants the inputs of each block
// of eight words reordered so that code k of all eight words meets eight consecutive inputs.
struct PreparedInput {
    std::vector<float> permuted;  // [cols]
    std::vector<float> groupSums; // [cols / groupSize]
};

void prepareInput(const QuantizedMatrix& w, const float* x, bool permute, PreparedInput& p) {
    const int64_t cols = w.cols();
    const int gs = w.groupSize();
    p.groupSums.assign(static_cast<size_t>(w.groupsPerRow()), 0.0f);
    for (int64_t g = 0; g < w.groupsPerRow(); ++g) {
        float s = 0.0f;
        for (int i = 0; i < gs; ++i) {
            s += x[g * gs + i];
        }
        p.groupSums[g] = s;
    }
    if (!permute) {
        return;
    }
    const int perWord = 32 / w.bits();
    const int64_t block = 8 * perWord;
    p.permuted.resize(static_cast<size_t>(cols));
    for (int64_t b = 0; b < cols; b += block) {
        for (int k = 0; k < perWord; ++k) {
            for (int j = 0; j < 8; ++j) {
                p.permuted[b + k * 8 + j] = x[b + perWord * j + k];
            }
        }
    }
}

float rowDotScalar(const QuantizedMatrix& w, int64_t row, const float* x, const float* groupSums) {
    const int bits = w.bits();
    const int perWord = 32 / bits;
    const uint32_t mask = (1u << bits) - 1;
    const int gs = w.groupSize();
    const uint32_t* words = w.words() + row * w.wordsPerRow();
    const float* s = w.scales() + row * w.groupsPerRow();
    const float* b = w.biases() + row * w.groupsPerRow();
    float sum = 0.0f;
    for (int64_t g = 0; g < w.groupsPerRow(); ++g) {
        float d = 0.0f;
        for (int i = 0; i < gs; i += perWord) {
            uint32_t word = words[(g * gs + i) / perWord];
            for (int k = 0; k < perWord; ++k) {
                d += static_cast<float>(word & mask) * x[g * gs + i + k];
                word >>= bits;
            }
        }
        sum += s[g] * d + b[g] * groupSums[g];
    }
    return sum;
}

__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

template <int Bits>
__attribute__((target("avx2,fma"))) float rowDotAvx2(const QuantizedMatrix& w, int64_t row, const float* xp,
                                                     const float* groupSums) {
    constexpr int perWord = 32 / Bits;
    constexpr int block = 8 * perWord;
    const int gs = w.groupSize();
    const int64_t cols = w.cols();
    const uint32_t* words = w.words() + row * w.wordsPerRow();
    const float* s = w.scales() + row * w.groupsPerRow();
    const float* b = w.biases() + row * w.groupsPerRow();
    const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
    const bool uniform = gs % block == 0;
    const int64_t blocksPerGroup = uniform ? gs / block : 1;
    __m256 total0 = _mm256_setzero_ps();
    __m256 total1 = _mm256_setzero_ps();
    for (int64_t blk = 0; blk < cols / block; ++blk) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + blk * 8));
        const float* xb = xp + blk * block;
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        for (int k = 0; k < perWord; k += 2) {
            const __m256 c0 = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
            v = _mm256_srli_epi32(v, Bits);
            a0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(xb + 8 * k), a0);
            const __m256 c1 = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
            v = _mm256_srli_epi32(v, Bits);
            a1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(xb + 8 * k + 8), a1);
        }
        __m256 scale;
        if (uniform) {
            scale = _mm256_set1_ps(s[blk / blocksPerGroup]);
        } else {
            alignas(32) float lanes[8];
            for (int j = 0; j < 8; ++j) {
                lanes[j] = s[(blk * block + perWord * j) / gs];
            }
            scale = _mm256_load_ps(lanes);
        }
        if (blk & 1) {
            total1 = _mm256_fmadd_ps(_mm256_add_ps(a0, a1), scale, total1);
        } else {
            total0 = _mm256_fmadd_ps(_mm256_add_ps(a0, a1), scale, total0);
        }
    }
    float sum = hsum(_mm256_add_ps(total0, total1));
    for (int64_t g = 0; g < w.groupsPerRow(); ++g) {
        sum += b[g] * groupSums[g];
    }
    return sum;
}

bool avx2Usable(const QuantizedMatrix& w) {
    const int block = 8 * (32 / w.bits());
    return w.cols() % block == 0;
}

using RowDot = float (*)(const QuantizedMatrix&, int64_t, const float*, const float*);

RowDot avx2RowDot(int bits) {
    switch (bits) {
    case 2:
        return rowDotAvx2<2>;
    case 4:
        return rowDotAvx2<4>;
    default:
        return rowDotAvx2<8>;
    }
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, int64_t n) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    }
    float sum = hsum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

float dotScalar(const float* a, const float* b, int64_t n) {
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

} // namespace

Isa bestIsa() {
    static const Isa isa = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Isa::Avx2 : Isa::Scalar;
    return isa;
}

float dot(const float* a, const float* b, int64_t n, Isa isa) {
    return isa == Isa::Avx2 ? dotAvx2(a, b, n) : dotScalar(a, b, n);
}

void matVec(const QuantizedMatrix& w, const float* x, float* y, ThreadPool& pool, Isa isa) {
    const bool fast = isa == Isa::Avx2 && avx2Usable(w);
    static thread_local PreparedInput prepared;
    prepareInput(w, x, fast, prepared);
    const float* groupSums = prepared.groupSums.data();
    if (fast) {
        const RowDot rowDot = avx2RowDot(w.bits());
        const float* xp = prepared.permuted.data();
        pool.parallelFor(static_cast<size_t>(w.rows()), [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r) {
                y[r] = rowDot(w, static_cast<int64_t>(r), xp, groupSums);
            }
        });
        return;
    }
    pool.parallelFor(static_cast<size_t>(w.rows()), [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            y[r] = rowDotScalar(w, static_cast<int64_t>(r), x, groupSums);
        }
    });
}

void matVec(const float* w, int64_t rows, int64_t cols, const float* x, float* y, ThreadPool& pool, Isa isa) {
    pool.parallelFor(static_cast<size_t>(rows), [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            y[r] = dot(w + static_cast<int64_t>(r) * cols, x, cols, isa);
        }
    });
}

void matMul(const QuantizedMatrix& w, const float* x, int64_t tokens, float* y, ThreadPool& pool, Isa isa) {
    // Only layouts the packed kernels do not take come here (2-bit groups, tests of this reference path).
    for (int64_t t = 0; t < tokens; ++t) {
        matVec(w, x + t * w.cols(), y + t * w.rows(), pool, isa);
    }
}

void matMul(const float* w, int64_t rows, int64_t cols, const float* x, int64_t tokens, float* y, ThreadPool& pool,
            Isa isa) {
    // Unquantised modules are rare in the catalogue; rows on the pool keep OpenBLAS and its own threads out.
    pool.parallelFor(static_cast<size_t>(rows), [&](size_t begin, size_t end) {
        for (int64_t t = 0; t < tokens; ++t) {
            for (size_t r = begin; r < end; ++r) {
                y[t * rows + static_cast<int64_t>(r)] =
                    dot(w + static_cast<int64_t>(r) * cols, x + t * cols, cols, isa);
            }
        }
    });
}

} // namespace qm::llm::kernels
