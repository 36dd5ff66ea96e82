// An alert line under the header: a title, its text and an optional action.
import type { ReactNode } from "react";
import { cn } from "./cn";
import { Icon } from "./icons";

export function Alert({
  title,
  children,
  action,
  tone = "default",
}: {
  title: string;
  children?: ReactNode;
  action?: ReactNode;
  tone?: "default" | "destructive" | "warning";
}) {
  return (
    <div role="alert" className={cn("qm-alert", `qm-alert-${tone}`)}>
      <Icon name="alert" />
      <div className="qm-alert-body">
        <div className="qm-alert-title">{title}</div>
        {children && <div className="qm-alert-text">{children}</div>}
      </div>
      {action}
    </div>
  );
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <section className={cn("qm-card", className)}>{children}</section>;
}
