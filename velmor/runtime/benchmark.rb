# Micro-benchmarks: QVK.benchmark (also $qvk.benchmark) times several lambdas against each other,
# either for a number of iterations each or for a number of seconds each, logs a report and answers
# the comparison.
module QVK
  module Benchmark
    USAGE = "* ERROR:\n" \
            "Runtime#benchmark must be given either ~iterations~ or ~seconds~\n" \
            "\n" \
            "Example:\n" \
            "#+begin_src\n" \
            "  QVK.benchmark iterations: 10_000, variation_1: lambda { }, variation_2: lambda { }\n" \
            "  # OR\n" \
            "  QVK.benchmark seconds: 10, variation_1: lambda { }, variation_2: lambda { }\n" \
            "#+end_src\n"

    extend self

    def benchmark(options = {})
      if options[:iterations]
        benchmark_iterations(options)
      elsif options[:seconds]
        benchmark_seconds(options)
      else
        raise USAGE
      end
    end

    def experiments(options)
      options.select { |_name, value| value.respond_to?(:call) }
    end

    def now
      Time.now.to_f
    end

    def benchmark_iterations_single(iterations, name, lambda)
      started = now
      iterations.times { lambda.call }
      time = (now - started).round(3)
      { name: name, iterations: iterations, time: time, time_ms: (time * 1000).to_i }
    end

    def benchmark_seconds_single(seconds, name, lambda)
      started = now
      count = 0
      while now - started < seconds
        lambda.call
        count += 1
      end
      { name: name, seconds: seconds, iterations: count }
    end

    # How much slower (times) or how many fewer iterations (counts) value is than the first
    # place's, in whole percent; 0 when the first's value is 0 or the same.
    def percentage_slower(first, value)
      return 0 if first == 0 || first == value
      (value * 100.0 / first).round - 100
    end

    def percentage_fewer(first, value)
      return 0 if first == 0 || first == value
      100 - (value * 100.0 / first).round
    end

    def caller_line
      (caller || []).find { |line| !line.include?("velmor/runtime/benchmark.rb") && !line.include?("velmor/runtime.rb") }
    end

    def benchmark_iterations(options)
      iterations = options[:iterations]
      results = experiments(options).map { |name, l| benchmark_iterations_single(iterations, name, l) }
      raise USAGE if results.empty?
      results = results.sort_by { |r| r[:time] }
      first = results[0]
      second = results[1] || first
      too_small = first[:time] == 0 && second[:time] == 0
      percentage = percentage_slower(first[:time], second[:time])
      difference_ms = second[:time_ms] - first[:time_ms]
      winner = too_small ? "inconclusive" : first[:name]
      report = ["", "* BENCHMARK WINNER: #{winner}",
                "** Caller:     #{caller_line}",
                "** Iterations: #{iterations.to_si}"]
      if results.length > 1
        report << "** Fastest:    #{first[:name]}"
        report << "** Second:     #{second[:name]}"
        report << "** Margin %:   #{second[:name]} was #{percentage}% slower than #{first[:name]}"
        report << "** Margin ms:  #{second[:name]} took #{difference_ms}ms longer than #{first[:name]} " \
                  "(#{second[:time_ms]}ms vs #{first[:time_ms]}ms)"
      end
      report << "** Times:"
      results.each do |r|
        report << "*** #{r[:name]}: #{r[:time_ms]}ms (#{percentage_slower(first[:time], r[:time])}% slower)"
      end
      report << "** Average time for experiments were too small. Increase the number of iterations.\n" if too_small
      $qvk.log_info(report.join("\n"))
      { iterations: iterations, first_place: first, second_place: second, difference: second[:time] - first[:time],
        difference_percentage: percentage, too_small_to_measure: too_small }
    end

    def benchmark_seconds(options)
      seconds = options[:seconds] || 5
      results = experiments(options).map { |name, l| benchmark_seconds_single(seconds, name, l) }
      raise USAGE if results.empty?
      results = results.sort_by { |r| -r[:iterations] }
      first = results[0]
      second = results[1] || first
      too_small = first[:iterations] + second[:iterations] == 0
      percentage = percentage_fewer(first[:iterations], second[:iterations])
      difference = first[:iterations] - second[:iterations]
      if results.length == 1
        report = ["", "* BENCHMARK WINNER: #{first[:name]}\n"]
      elsif too_small
        report = ["", "* BENCHMARK WINNER: inconclusive",
                  "** Average iterations for experiments were too small. Increase the number of seconds to run.\n"]
      else
        report = ["", "* BENCHMARK WINNER: #{first[:name]}",
                  "** Caller:         #{caller_line}",
                  "** Duration:       #{seconds}s",
                  "** Most Completed: #{first[:name]}",
                  "** Second Most:    #{second[:name]}",
                  "** Margin %:       #{second[:name]} did #{percentage}% fewer iterations than #{first[:name]}",
                  "** Margin Count:   #{second[:name]} completed #{difference.to_si} fewer iterations than " \
                  "#{first[:name]} (#{second[:iterations].to_si} vs #{first[:iterations].to_si})",
                  "** Counts:"]
        results.each do |r|
          report << "*** #{r[:name]}: total: #{r[:iterations].to_si}, " \
                    "perc: #{percentage_fewer(first[:iterations], r[:iterations])}% fewer, " \
                    "diff: #{(first[:iterations] - r[:iterations]).to_si}."
        end
      end
      $qvk.log_info(report.join("\n"))
      { seconds: seconds, first_place: first, second_place: second, difference: difference,
        difference_percentage: percentage, too_small_to_measure: too_small }
    end
  end

  class Runtime
    def benchmark(options = {}, **keywords)
      QVK::Benchmark.benchmark(options.merge(keywords))
    end

    def benchmark_iterations(options = {}, **keywords)
      QVK::Benchmark.benchmark_iterations(options.merge(keywords))
    end

    def benchmark_seconds(options = {}, **keywords)
      QVK::Benchmark.benchmark_seconds(options.merge(keywords))
    end
  end
end
