# What the ways a game debugs with cost the thread that calls them, measured inside the engine's VM
# with its runtime: puts (a log line and logs/puts.log), log (a log line and logs/all.log) and the
# runtime's log_info (a log line only). Prints µs per call (best of three runs of N calls, less the
# empty loop) and how many calls fit in one 16.7 ms tick. The log lines go to the log's writer
# thread; the two files are appended to on the calling thread.

N = 20_000
text = 'player at 120, 340 speed 4.5 ' + 'x' * 20

rows = []
rows << ['puts text', measure(N) { |n| i = 0; while i < n; puts text; i += 1; end }]
rows << ['log text', measure(N) { |n| i = 0; while i < n; log text; i += 1; end }]
rows << ['$qvk.log_info text', measure(N) { |n| i = 0; while i < n; $qvk.log_info text; i += 1; end }]
empty = measure(N) { |n| i = 0; while i < n; i += 1; end }

$stdout.puts format('%-22s %10s %14s', 'call', 'µs/call', 'calls/16.7 ms')
rows.each do |label, ns|
  us = (ns - empty) / 1000.0
  $stdout.puts format('%-22s %10.2f %14d', label, us, (16_700.0 / us).floor)
end
