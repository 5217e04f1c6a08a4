# Timing helpers the script benchmark host evaluates before every benchmark file in bench/scripts/.

def now_ns
  t = Time.now
  t.to_i * 1_000_000_000 + t.usec * 1000
end

# ns per iteration: the best of three runs of the block with n iterations, after a warm-up run.
def measure(n)
  yield(1) # warm-up
  best = nil
  3.times do
    t0 = now_ns
    yield(n)
    dt = now_ns - t0
    best = dt if best.nil? || dt < best
  end
  best.to_f / n
end

# Seconds one run of the block takes, and what it answered: [seconds, result].
def timed
  t0 = now_ns
  result = yield
  [(now_ns - t0) / 1e9, result]
end
