# Library download helper.
#
# STAND-IN: the download helper replaces this; until then there is nothing to tick.
module QVK
  class Runtime
    module DownloadStbRb
      def tick_download_stb_rb; end
    end
  end
end
