# Retired Numeric names: each raises with the code to write instead.
module NumericDeprecated
  EASING_HINT = "\nFor more usages, checkout the the easing sample app\nlocated at samples/13_easing_functions.\n"

  def self.__message__(name, old_form, new_form, tail = "\n\n")
    "* ERROR:\nNumeric##{name} has been deprecated.\nYou'll want to convert your code:\n\nFrom:\n\n#{old_form}\nTo:\n\n" \
      "#{new_form}#{tail}"
  end

  def perc_to_zero(*_args)
    raise NumericDeprecated.__message__(:perc_to_zero, "state.tick_count.perc_to_zero(start_time, duration)\n",
                                        "start_time.ease(duration, :flip)\n", EASING_HINT + "\n")
  end

  def perc_to_one(*_args)
    raise NumericDeprecated.__message__(:perc_to_one, "state.tick_count.perc_to_one(start_time, duration)\n",
                                        "start_time.ease(duration)\n", EASING_HINT + "\n")
  end

  def pos? = raise(NumericDeprecated.__message__(:pos?, "1.pos?\n", "1.positive?\n"))
  def neg? = raise(NumericDeprecated.__message__(:neg?, "1.neg?\n", "1.negative?\n"))
  def gt(*) = raise(NumericDeprecated.__message__(:gt, "1.gt 2\n", "1 > 2\n"))
  def above?(*) = raise(NumericDeprecated.__message__(:above?, "1.above? 2\n", "1 > 2\n"))
  def right_of?(*) = raise(NumericDeprecated.__message__(:right_of?, "1.right_of? 2\n", "1 > 2\n"))
  def gte(*) = raise(NumericDeprecated.__message__(:gte, "1.gte 2\n", "1 >= 2\n"))
  def lt(*) = raise(NumericDeprecated.__message__(:lt, "1.lt 2\n", "1 < 2\n"))
  def lte(*) = raise(NumericDeprecated.__message__(:lte, "1.lte 2\n", "1 <= 2\n"))
  def below?(*) = raise(NumericDeprecated.__message__(:below?, "1.below? 2\n", "1 < 2\n"))
  def left_of?(*) = raise(NumericDeprecated.__message__(:left_of?, "1.left_of? 2\n", "1 < 2\n"))
end

class Numeric
  include NumericDeprecated
end
