# Automatic re-running of test files that change.
#
# STAND-IN: the watching and re-running of tests.rb files replaces this; until then nothing is
# watched.
module QVK
  class Runtime
    module AutoTest
      def tick_auto_test; end
    end
  end
end
