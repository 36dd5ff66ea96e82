// A titled section that opens and closes its panel.
import type { ReactNode } from "react";
import { Button as AriaButton, Disclosure as AriaDisclosure, DisclosurePanel, Heading } from "react-aria-components";
import { cn } from "./cn";
import { Icon } from "./icons";

export interface DisclosureProps {
  title: ReactNode;
  children: ReactNode;
  defaultExpanded?: boolean;
  isExpanded?: boolean;
  onExpandedChange?: (expanded: boolean) => void;
  className?: string;
}

export function Disclosure({ title, children, className, ...state }: DisclosureProps) {
  return (
    <AriaDisclosure {...state} className={cn("qm-disclosure", className)}>
      <Heading level={3} className="qm-disclosure-heading">
        <AriaButton slot="trigger" className="qm-disclosure-trigger">
          <Icon name="chevron-down" className="qm-disclosure-chevron" />
          {title}
        </AriaButton>
      </Heading>
      <DisclosurePanel className="qm-disclosure-panel">{children}</DisclosurePanel>
    </AriaDisclosure>
  );
}
