# Deployment wizards (args.wizards).
#
# STAND-IN: the wizard step engine and the publishing wizards replace this; until then args.wizards
# is an object with no wizards.
module QVK
  class Wizards
  end
end
