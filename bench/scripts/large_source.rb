# Loading a large game source file as require does: the syntax check (MRB#parse with the file's
# name), then the load of the same bytes, which takes the check's parse instead of parsing again.
# Prints seconds for each at 5,000 to 20,000 lines of global assignments (the interpreter's parser
# takes more than twice as long for twice the lines). LINES=5000,10000 picks sizes.

wanted = $qvk.getenv("LINES").to_s
sizes = wanted.empty? ? [5_000, 10_000, 20_000] : wanted.split(",").map(&:to_i)
$stdout.puts "%8s %9s %9s %9s %9s" % ["lines", "MB", "check s", "load s", "total s"]
sizes.each_with_index do |n, k|
  # New names at every size: the first parse of a name also enters it in the VM's symbol table.
  path = "app/bench_large_source_#{k}.rb"
  text = (0...n).map { |i| "$bench_large_#{k}_#{i} = #{i}" }.join("\n") + "\n"
  $qvk.write_file(path, text)
  check_s, answer = timed { $qvk.ffi_mrb.parse(text, path) }
  load_s, _ = timed { require(path) }
  loaded = $qvk.instance_eval { global_variables }.include?(:"$bench_large_#{k}_#{n - 1}")
  note = answer == "Syntax OK" && loaded ? "" : "  (NOT LOADED: #{answer[0, 80]})"
  $stdout.puts "%8d %9.2f %9.3f %9.3f %9.3f%s" % [n, text.length / 1048576.0, check_s, load_s, check_s + load_s, note]
end
