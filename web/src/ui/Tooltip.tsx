// A tooltip around one focusable trigger: shown on hover after a short delay
// and at once on keyboard focus.
import type { ReactElement, ReactNode } from "react";
import { Tooltip as AriaTooltip, TooltipTrigger } from "react-aria-components";

export function Tooltip({
  content,
  children,
  placement = "bottom",
}: {
  content: ReactNode;
  children: ReactElement;
  placement?: "top" | "bottom" | "start" | "end";
}) {
  return (
    <TooltipTrigger delay={500} closeDelay={100}>
      {children}
      <AriaTooltip placement={placement} offset={6} className="qm-tooltip">
        {content}
      </AriaTooltip>
    </TooltipTrigger>
  );
}
