# The runtime's HTTP client methods. Each starts a request without blocking the tick and answers
# its progress Hash (nil when the request was refused); the engine updates the Hash and calls the
# request's HTTPCallbacks while the transfer goes on, once per tick after the game's tick.
module QVK
  class Runtime
    # The receiver of one request: collects headers and body into the progress Hash and answers
    # false (which aborts the transfer) once the game set the Hash's :cancel to true.
    class HTTPCallbacks
      attr_accessor :state

      def ready(progress)
        @state = progress
        return nil if progress.nil?
        progress[:cancel] = false
        progress[:response_headers] = {}
        progress[:response_data] = ""
        progress
      end

      def http_response_header(name, value)
        @state[:response_headers][name] = value
        @state[:cancel] != true
      end

      def http_response_data(chunk)
        @state[:response_data] << chunk
        @state[:cancel] != true
      end

      def http_done
        @state = nil
      end
    end

    def http_get(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_get(callbacks, url, extra_headers))
    end

    def http_head(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_head(callbacks, url, extra_headers))
    end

    def http_post(url, form_fields = nil, extra_headers = nil)
      fields = nil
      if form_fields
        fields = []
        form_fields.each do |name, value|
          fields << name.to_s
          fields << value.to_s
        end
      end
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post(callbacks, url, extra_headers, fields))
    end

    def http_post_body(url, body, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post_body(callbacks, url, extra_headers, body))
    end

    def http_put(url, path, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_put(callbacks, url, extra_headers, path))
    end
  end
end
