// An on/off switch; its label may be visible or for assistive technology only.
import { Switch as AriaSwitch, type SwitchProps as AriaSwitchProps } from "react-aria-components";
import { cn } from "./cn";

export interface SwitchProps extends Omit<AriaSwitchProps, "className" | "children"> {
  label: string;
  hideLabel?: boolean;
  className?: string;
}

export function Switch({ label, hideLabel, className, ...props }: SwitchProps) {
  return (
    <AriaSwitch {...props} className={cn("qm-switch", className)}>
      <span className="qm-switch-track" aria-hidden="true">
        <span className="qm-switch-thumb" />
      </span>
      <span className={cn(hideLabel && "qm-visually-hidden")}>{label}</span>
    </AriaSwitch>
  );
}
