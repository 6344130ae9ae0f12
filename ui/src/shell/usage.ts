// The player screens' name for the usage module.
export { used, onOff, type By as UsedBy } from "../usage";
