# Rect benchmark, engine side: reads data/rects.txt and data/queries.txt (written by bench.py), runs
# each workload ROUNDS times, keeps the best time, writes data/engine_results.txt and quits.
ROUNDS = 3

def read_rects(path)
  lines = $qvk.read_file(path).split("\n")
  lines.map do |line|
    x, y, w, h = line.split(" ").map(&:to_i)
    { x: x, y: y, w: w, h: h }
  end
end

def best_of(rounds)
  best = nil
  hits = nil
  rounds.times do
    t0 = Time.now
    hits = yield
    elapsed = Time.now - t0
    best = elapsed if best.nil? || elapsed < best
  end
  [best, hits]
end

def run_workloads
  rects = read_rects("data/rects.txt")
  queries = read_rects("data/queries.txt")
  results = []
  geometry = QVK::Geometry

  small = read_rects("data/pairs.txt")
  seconds, hits = best_of(ROUNDS) do
    count = 0
    i = 0
    while i < 1_000_000
      a = small[i % 1000]
      b = small[(i * 7 + 3) % 1000]
      count += 1 if a.equal?(b)
      i += 1
    end
    count
  end
  results << "pairs1e6_loop #{seconds} #{hits}"

  seconds, hits = best_of(ROUNDS) do
    count = 0
    i = 0
    while i < 1_000_000
      count += 1 if geometry.intersect_rect?(small[i % 1000], small[(i * 7 + 3) % 1000], 0)
      i += 1
    end
    count
  end
  results << "pairs1e6 #{seconds} #{hits}"

  ten_k = rects[0, 10_000]
  seconds, hits = best_of(ROUNDS) do
    queries.inject(0) { |sum, q| sum + geometry.find_all_intersect_rect(q, ten_k, 0).length }
  end
  results << "one_vs_10k #{seconds} #{hits}"

  [1000, 5000, 20_000].each do |n|
    list = rects[0, n]
    seconds, hits = best_of(ROUNDS) do
      count = 0
      geometry.each_intersect_rect(list, list) { |_a, _b| count += 1 }
      count
    end
    results << "all_pairs_#{n} #{seconds} #{hits}"
    seconds, hits = best_of(ROUNDS) { geometry.find_collisions(list).length }
    results << "find_collisions_#{n} #{seconds} #{hits}"
  end
  $qvk.write_file("data/engine_results.txt", results.join("\n") + "\n")
end

def tick(args)
  return if $rect_bench_done
  $rect_bench_done = true
  run_workloads
  $qvk.request_quit
end
