# The development server's requests on the script side. The engine hands each complete request to
# new_http_request; the runtime keeps it in @http_requests (args.inputs.http_requests is a copy
# made every tick) until someone answers it: the game in its tick, QVK::Api after the tick, or the
# rejection of requests nobody answered within 1800 ticks. Simulation thread.
module QVK
  class Runtime
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      # Request ids draw from a generator of their own, so a request arriving during a recording or
      # a replay does not move the game's random sequence.
      def self.id_random
        @id_random ||= Random.new(Time.now.to_i)
      end

      def initialize(runtime, address, method, uri, headers, raw_body, handle)
        @runtime = runtime
        @handle = handle
        random = HTTPRequest.id_random
        @id = [Time.now.to_i, 100000 + random.rand(100000), 100000 + random.rand(100000),
               100000 + random.rand(100000)].join("-")
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = raw_body
        @ignore_tick_count = Kernel.tick_count + 60 * 30
        @responded = false
        # A simple multipart form: its boundary and disposition lines go, the field text stays.
        @body = if raw_body
                  raw_body.each_line.reject do |line|
                    line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
                  end.join
                end
      end

      def respond(code, body = nil, headers = nil)
        headers ||= {}
        @responded = true
        @runtime.http_respond(self, @handle, code, body, headers)
        @handle = nil
        nil
      end

      # True once anyone answered (or rejected) the request; a later respond sends nothing.
      def responded?
        @responded
      end

      def reject
        respond(400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" })
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: @body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        header_text = (@headers || {}).map { |name, value| "*** #{name}\n#{value}" }.join("\n")
        "* HTTPRequest\n" \
          "** id\n#{@id}\n" \
          "** uri\n#{@uri}\n" \
          "** address\n#{@address}\n" \
          "** method\n#{@method}\n" \
          "** headers\n#{header_text}\n" \
          "** raw_body\n#{@raw_body}\n" \
          "** body\n#{@body}\n"
      end
    end

    # Called by the engine once per delivered request.
    def new_http_request(address, method, uri, headers, body, handle)
      @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, handle)
      nil
    end

    def http_respond(request, handle, code, body, headers)
      @http_requests.delete(request)
      return nil if handle.nil?
      lines = headers.map { |name, value| "#{name}: #{value}" }
      @ffi_misc.http_respond(handle, code, body, lines)
      nil
    end

    def http_requests
      @http_requests
    end

    # Rejects (400) every request still unanswered at its ignore_tick_count.
    def reject_stale_http_requests
      @http_requests.dup.each do |request|
        request.reject if request.ignore_tick_count <= Kernel.tick_count
      end
    end
  end
end
