// Rect benchmark, plain C++ side: the same workloads as straight loops over int rects with the
// strict overlap test (the data never has touching edges, so strict and closed tests agree).
// Usage: velmor_rect_bench_plain DATA_DIR (prints one line per workload: name seconds hits).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// An integer rect with origin x, y and size w, h; overlap treats x + w and y + h as exclusive
// edges.
struct Rect {
    int x, y, w, h;
};

// Reads groups of four whitespace-separated ints until the stream fails, so a missing file gives
// an empty vector and a trailing partial group is dropped.
static std::vector<Rect> read_rects(const std::string& path)
{
    std::vector<Rect> out;
    std::ifstream in(path);
    Rect r;
    while (in >> r.x >> r.y >> r.w >> r.h) out.push_back(r);
    return out;
}

// Strict test: rects that only share an edge do not count, e.g. a at x 0 with w 10 and b at x 10
// gives 10 < 10, false.
static bool overlap(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

template <typename Work>
static void report(const char* name, Work work)
{
    double best = 1e30;
    long long hits = 0;
    // Runs the work three times and keeps the fastest; the printed hits come from the last round.
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        hits = work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    std::printf("%s %.6f %lld\n", name, best, hits);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::vector<Rect> rects = read_rects(dir + "/rects.txt");
    std::vector<Rect> queries = read_rects(dir + "/queries.txt");
    std::vector<Rect> pairs = read_rects(dir + "/pairs.txt");
    // The loops below index rects up to 20000 and pairs modulo 1000, so smaller files would read
    // past the end.
    if (rects.size() < 20000 || pairs.size() < 1000) {
        std::fprintf(stderr, "need 20000 rects in %s/rects.txt and 1000 in pairs.txt\n", dir.c_str());
        return 2;
    }
    report("pairs1e6", [&] {
        long long count = 0;
        // The second index walks a different order, e.g. i = 1 compares pairs[1] with pairs[10].
        for (long long i = 0; i < 1000000; ++i) count += overlap(pairs[i % 1000], pairs[(i * 7 + 3) % 1000]);
        return count;
    });
    report("one_vs_10k", [&] {
        long long count = 0;
        for (const Rect& q : queries) {
            for (size_t j = 0; j < 10000; ++j) count += overlap(q, rects[j]);
        }
        return count;
    });
    for (size_t n : {1000u, 5000u, 20000u}) {
        std::string name = "all_pairs_" + std::to_string(n);
        report(name.c_str(), [&] {
            long long count = 0;
            for (size_t i = 0; i < n; ++i) {
                // Self-pairs are skipped, so each overlapping pair is counted twice, once in each
                // order.
                for (size_t j = 0; j < n; ++j) count += (i != j) && overlap(rects[i], rects[j]);
            }
            return count;
        });
    }
    return 0;
}
