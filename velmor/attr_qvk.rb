# AttrQVK: gives a game class the shortcuts args has (keyboard, grid, state, outputs ...), each
# read from the object's own args at first use and kept from then on.
module AttrQVK
  attr_accessor :args

  {
    keyboard: ->(a) { a.inputs.keyboard }, grid: ->(a) { a.grid }, state: ->(a) { a.state },
    temp_state: ->(a) { a.temp_state }, inputs: ->(a) { a.inputs }, outputs: ->(a) { a.outputs },
    qvk: ->(a) { a.runtime }, passes: ->(a) { a.passes }, pixel_arrays: ->(a) { a.pixel_arrays },
    geometry: ->(a) { a.geometry }, layout: ->(a) { a.layout }, easing: ->(a) { a.easing },
    audio: ->(a) { a.audio }, events: ->(a) { a.events }, cvars: ->(a) { a.cvars }
  }.each do |name, reader|
    ivar = "@__attr_qvk_#{name}__"
    define_method(name) do
      instance_variable_get(ivar) || instance_variable_set(ivar, reader.call(args))
    end
  end

  def new_entity(type, init = nil, &block)
    state.new_entity(type, init, &block)
  end

  def new_entity_strict(*values, &block)
    state.new_entity_strict(*values, &block)
  end

  def tick_count
    Kernel.tick_count
  end

  def global_tick_count
    Kernel.global_tick_count
  end
end

class Module
  def attr_qvk
    include AttrQVK
  end
end

class Object
  def attr_qvk
    return nil if is_a?(AttrQVK)
    self.class.include(AttrQVK)
  end
end
